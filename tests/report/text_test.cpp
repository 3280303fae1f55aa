// Money text, UTF-16 counts and cuts, trimming and the stamp line.
#include "report/text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <utility>

namespace report {
namespace {

TEST(MoneyText, UsesFixedSeparatorsAndRoundsHalfAwayFromZero) {
  const std::pair<double, std::string_view> cases[] = {
      {0, "0,00"},      {1234.5, "1.234,50"},  {99999.99, "99.999,99"},
      {-2, "-2,00"},    {0.005, "0,01"},       {-0.005, "-0,01"},
      {1.005, "1,01"},  {2.675, "2,68"},       {0.004, "0,00"},
      {-0.004, "0,00"}, {999.995, "1.000,00"}, {1234567.891, "1.234.567,89"},
      {12.5, "12,50"},  {100, "100,00"},       {1e15, "1.000.000.000.000.000,00"}};
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(MoneyText(value), text);
  }
}

TEST(Utf16Text, CountsCutsAndPadsInCodeUnits) {
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("Ação"), 4u);
  EXPECT_EQ(Utf16Length("a😀b"), 4u);  // outside the BMP: a surrogate pair
  EXPECT_EQ(Utf16Left("Pão de queijo", 3), "Pão");
  EXPECT_EQ(Utf16Mid("Pão de queijo", 4), "de queijo");
  EXPECT_EQ(Utf16Mid("0123456789", 20, 39), "");
  EXPECT_EQ(Utf16Left("a😀b", 2), "a");  // never half a pair
  EXPECT_EQ(Utf16Left("a😀b", 3), "a😀");
  EXPECT_EQ(PadRight("1", 3), "1  ");
  EXPECT_EQ(PadRight("ção", 4), "ção ");
  EXPECT_EQ(PadRight("100", 3), "100");
  EXPECT_EQ(PadRight("1000", 3), "1000");
}

TEST(Utf16Text, TrimsUpToSpaceAndUpperCasesOnlyAToZ) {
  EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("\xC2\xA0x"), "\xC2\xA0x");  // a no-break space is above the space
  EXPECT_EQ(UpperAZ("pão com açúcar, x-1"), "PãO COM AçúCAR, X-1");
}

TEST(StampLine, JoinsRegionalDateTimeAndTenUnitsOfTheAttendant) {
  setenv("TZ", "UTC", 1);
  tzset();
  const platform::FixedClock clock(std::chrono::sys_days{std::chrono::year{2024} / 3 / 9} +
                                   std::chrono::hours{14} + std::chrono::minutes{5} +
                                   std::chrono::seconds{7});
  const auto brazil = platform::Regional::FromLocale("pt_BR.UTF-8");
  EXPECT_EQ(StampLine(clock, brazil, "Maria Aparecida"), "09/03/2024 - 14:05:07 - Maria Apar");
  EXPECT_EQ(StampLine(clock, brazil, "Zé"), "09/03/2024 - 14:05:07 - Zé");
}

}  // namespace
}  // namespace report
