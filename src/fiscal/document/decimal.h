// Fixed-point amounts of the note and their texts in the decimals each field type allows.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace fiscal {

// Four decimal places, as the note keeps money, quantities and rates; sums are exact.
struct Fixed4 {
  int64_t units = 0;  // ten-thousandths

  // No field of the note holds more than 13 integer digits; larger or non-finite amounts are
  // refused before any conversion, so they can never overflow.
  static constexpr double kLimit = 1e13;
  static std::optional<Fixed4> TryFromDouble(double value);  // nothing beyond kLimit
  // Nearest, ties to even; throws platform::UserError beyond kLimit.
  static Fixed4 FromDouble(double value);
  double ToDouble() const { return static_cast<double>(units) / 10000.0; }
  Fixed4 RoundedToCents() const;  // half away from zero, as the authority rounds
  bool IsZero() const { return units == 0; }

  // Sums and differences throw platform::UserError rather than overflow.
  friend Fixed4 operator+(Fixed4 a, Fixed4 b) { return {CheckedSum(a.units, b.units)}; }
  friend Fixed4 operator-(Fixed4 a, Fixed4 b) { return {CheckedSum(a.units, -b.units)}; }
  Fixed4& operator+=(Fixed4 other) {
    units = CheckedSum(units, other.units);
    return *this;
  }
  friend auto operator<=>(Fixed4, Fixed4) = default;

 private:
  static int64_t CheckedSum(int64_t a, int64_t b);
};

// value × rate / 100 in cents, half away from zero: a tax from its base and percent rate.
Fixed4 PercentOf(Fixed4 base, Fixed4 rate);

// TDec_1302: money with exactly two decimals ("25.00").
std::string MoneyText(Fixed4 value);
// TDec_0302a04: rates with two to four decimals ("18.00", "1.6500" -> "1.65").
std::string RateText(Fixed4 value);
// TDec_1104v: quantities with four decimals ("2.0000").
std::string QuantityText(Fixed4 value);
// TDec_1110v: unit prices with two to ten decimals, from the unrounded price.
std::string UnitPriceText(double value);

}  // namespace fiscal
