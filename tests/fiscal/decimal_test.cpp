// Decimal texts per field type: what the schema's patterns accept.
#include "fiscal/decimal.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace fiscal
