// Text rules the tickets share: UTF-16 unit counts, trimming, a-z upper-casing, money text and
// the stamp line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/regional.h"

namespace report {

// Length of UTF-8 text counted in UTF-16 code units (a character outside the BMP counts 2).
size_t Utf16Length(std::string_view text);
// The units from start (0-based) on, at most count of them; a surrogate pair is never split:
// a pair that straddles either end is left out.
std::string Utf16Mid(std::string_view text, size_t start, size_t count = std::string::npos);
inline std::string Utf16Left(std::string_view text, size_t count) {
  return Utf16Mid(text, 0, count);
}
// Pads with spaces on the right to at least width UTF-16 units.
std::string PadRight(std::string_view text, size_t width);
// Removes leading and trailing characters up to and including the space (blanks, controls).
std::string Trim(std::string_view text);
// Upper-cases a to z only; every other character, accented letters included, is unchanged.
std::string UpperAZ(std::string_view text);
// Thousands-grouped with exactly two decimals, rounded half away from zero at the given
// number of significant digits, with the separators given.
std::string GroupedNumber(double value, char thousands, char decimal, int significant);
// Two decimals, "." thousands and "," decimal separators whatever the locale, rounded half away
// from zero at the 15 significant digits a double carries: 1234.5 -> "1.234,50".
std::string MoneyText(double value);
// Regional short date, " - ", long time, " - ", the first 10 UTF-16 units of the attendant.
std::string StampLine(const platform::Clock& clock, const platform::Regional& regional,
                      std::string_view atendente);
// The local calendar time of a clock reading.
std::tm LocalTime(const platform::Clock& clock);

}  // namespace report
