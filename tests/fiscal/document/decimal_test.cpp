// Decimal texts per field type: what the schema's patterns accept.
#include "fiscal/document/decimal.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "platform/user_error.h"

namespace fiscal {
namespace {

TEST(Decimal, TextsFitTheirTypes) {
  const std::tuple<double, std::string_view, std::string_view, std::string_view> cases[] = {
      // value, money (TDec_1302), rate (TDec_0302a04), quantity (TDec_1104v)
      {0, "0.00", "0.00", "0.0000"},
      {25, "25.00", "25.00", "25.0000"},
      {1.65, "1.65", "1.65", "1.6500"},
      {18.125, "18.13", "18.125", "18.1250"},
      {0.0049, "0.00", "0.0049", "0.0049"},
      {1234567.891, "1234567.89", "1234567.891", "1234567.8910"},
  };
  for (const auto& [value, money, rate, quantity] : cases) {
    SCOPED_TRACE(value);
    const Fixed4 fixed = Fixed4::FromDouble(value);
    EXPECT_EQ(MoneyText(fixed), money);
    EXPECT_EQ(RateText(fixed), rate);
    EXPECT_EQ(QuantityText(fixed), quantity);
  }
}

TEST(Decimal, UnitPricesKeepUpToTenDecimals) {
  const std::pair<double, std::string_view> cases[] = {
      {12.5, "12.50"}, {0, "0.00"}, {1.0 / 3, "0.3333333333"}, {0.1, "0.10"}, {9.999, "9.999"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(UnitPriceText(value), text);
}

TEST(Decimal, RoundsToFourPlacesTiesToEvenThenCentsHalfUp) {
  EXPECT_EQ(Fixed4::FromDouble(80 * 1.65 / 100).units, 13200);
  EXPECT_EQ(Fixed4::FromDouble(0.00125).units, 12);  // 12.5 ten-thousandths, to even
  EXPECT_EQ(Fixed4{12345}.RoundedToCents().units, 12300);
  EXPECT_EQ(Fixed4{12350}.RoundedToCents().units, 12400);
  EXPECT_EQ(Fixed4{-12350}.RoundedToCents().units, -12400);
}

// Amounts no field can hold are refused before any conversion, and sums cannot overflow.
TEST(Decimal, AmountsBeyondTheLayoutAreRefusedNotConverted) {
  for (double value : {1e300, -1e300, 1e13, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(Fixed4::TryFromDouble(value));
    EXPECT_THROW(Fixed4::FromDouble(value), platform::UserError);
  }
  EXPECT_EQ(Fixed4::FromDouble(1234567890123.5).units, 12345678901235000);
  const Fixed4 big{std::numeric_limits<int64_t>::max() - 1};
  EXPECT_THROW(big + Fixed4{2}, platform::UserError);
  Fixed4 sum = big;
  EXPECT_THROW(sum += big, platform::UserError);
  EXPECT_THROW(Fixed4{std::numeric_limits<int64_t>::min() + 1} - Fixed4{2}, platform::UserError);
}

TEST(Decimal, PercentOfRoundsToCentsHalfAwayFromZero) {
  const std::tuple<double, double, double> cases[] = {
      // base, rate, tax
      {25, 1.65, 0.41},     // 0.4125
      {25, 7.6, 1.90},      // 1.9
      {0.34, 18, 0.06},     // 0.0612
      {10.50, 12, 1.26},    // 1.26 exactly
      {2.50, 1.0, 0.03},    // 0.025: half goes up
      {33.33, 18.5, 6.17},  // 6.16605
      {1234567890123.5, 100, 1234567890123.5},
  };
  for (const auto& [base, rate, tax] : cases) {
    SCOPED_TRACE(base);
    EXPECT_EQ(PercentOf(Fixed4::FromDouble(base), Fixed4::FromDouble(rate)),
              Fixed4::FromDouble(tax));
  }
}

}  // namespace
}  // namespace fiscal
