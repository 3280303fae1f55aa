// Decimal texts of the note: "." separator, no sign or thousands separator.
#include "fiscal/document/decimal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/user_error.h"

namespace fiscal {
namespace {

std::string FixedText(int64_t units, int decimals_kept, int min_decimals) {
  const bool negative = units < 0;
  const int64_t magnitude = std::llabs(units);
  char text[48];
  std::snprintf(text, sizeof text, "%s%lld.%04lld", negative ? "-" : "",
                static_cast<long long>(magnitude / 10000),
                static_cast<long long>(magnitude % 10000));
  std::string out = text;
  out.resize(out.size() - (4 - decimals_kept));
  while (decimals_kept > min_decimals && out.back() == '0') {
    out.pop_back();
    --decimals_kept;
  }
  return out;
}

}  // namespace

std::optional<Fixed4> Fixed4::TryFromDouble(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= kLimit) return std::nullopt;
  return Fixed4{static_cast<int64_t>(std::nearbyint(value * 10000.0))};
}

Fixed4 Fixed4::FromDouble(double value) {
  if (auto fixed = TryFromDouble(value)) return *fixed;
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  throw platform::UserError(std::string("Valor fora do limite do leiaute: ") + text);
}

int64_t Fixed4::CheckedSum(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    throw platform::UserError("Soma de valores fora do limite do leiaute");
  }
  return sum;
}

Fixed4 PercentOf(Fixed4 base, Fixed4 rate) {
  // base and rate in ten-thousandths: their product is in 1e-8, over 100 for the percent.
  const __int128 product = static_cast<__int128>(base.units) * rate.units;
  const __int128 magnitude = product < 0 ? -product : product;
  constexpr __int128 kToCents = 100'000'000;  // 1e-10 of a real per unit of the product
  const __int128 cents = (magnitude + kToCents / 2) / kToCents;
  const __int128 units = cents * 100;
  if (units > std::numeric_limits<int64_t>::max()) {
    throw platform::UserError("Valor fora do limite do leiaute");
  }
  return {static_cast<int64_t>(product < 0 ? -units : units)};
}

Fixed4 Fixed4::RoundedToCents() const {
  const int64_t sign = units < 0 ? -1 : 1;
  const int64_t magnitude = std::llabs(units);
  return {sign * ((magnitude + 50) / 100 * 100)};
}

std::string MoneyText(Fixed4 value) { return FixedText(value.RoundedToCents().units, 2, 2); }

std::string RateText(Fixed4 value) { return FixedText(value.units, 4, 2); }

std::string QuantityText(Fixed4 value) { return FixedText(value.units, 4, 4); }

std::string UnitPriceText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10f", value);
  std::string out = text;
  const auto point = out.find('.');
  while (out.size() > point + 3 && out.back() == '0') out.pop_back();
  return out;
}

}  // namespace fiscal
