// Decimal texts of the note: "." separator, no sign or thousands separator.
#include "fiscal/decimal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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

Fixed4 Fixed4::FromDouble(double value) {
  return {static_cast<int64_t>(std::nearbyint(value * 10000.0))};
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
