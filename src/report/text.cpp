// Text rules shared by the tickets.
#include "report/text.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace report {
namespace {

// Byte length of the UTF-8 sequence starting with lead; invalid bytes count as one.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

struct Character {
  size_t offset;
  size_t bytes;
  size_t units;  // UTF-16 code units
};

template <class Visit>
void ForEachCharacter(std::string_view text, Visit visit) {
  for (size_t i = 0; i < text.size();) {
    size_t bytes = SequenceLength(static_cast<unsigned char>(text[i]));
    if (i + bytes > text.size()) bytes = text.size() - i;
    if (!visit(Character{i, bytes, bytes == 4 ? 2u : 1u})) return;
    i += bytes;
  }
}

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Digits and decimal exponent of |value| at 15 significant digits: value = 0.d1d2... * 10^exp.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

Decimal Significant(double value, int significant) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*e", significant - 1, std::fabs(value));
  Decimal d;
  const char* p = buffer;
  for (; *p && *p != 'e'; ++p) {
    if (*p != '.') d.digits += *p;
  }
  d.exponent = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
  return d;
}

// Whole cents of |value|, rounded half away from zero, as decimal digits.
std::string Cents(double value, int significant) {
  const Decimal d = Significant(value, significant);
  const int keep = d.exponent + 2;  // digits before the cut
  if (keep < 0) return "0";
  std::string cents = d.digits.substr(0, std::min<size_t>(keep, d.digits.size()));
  while (static_cast<int>(cents.size()) < keep) cents += '0';
  const bool round_up = static_cast<size_t>(keep) < d.digits.size() && d.digits[keep] >= '5';
  if (round_up) {
    int i = static_cast<int>(cents.size()) - 1;
    for (; i >= 0 && cents[i] == '9'; --i) cents[i] = '0';
    if (i < 0) {
      cents.insert(cents.begin(), '1');
    } else {
      ++cents[i];
    }
  }
  const size_t first = cents.find_first_not_of('0');
  return first == std::string::npos ? "0" : cents.substr(first);
}

}  // namespace

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  ForEachCharacter(text, [&](const Character& c) {
    units += c.units;
    return true;
  });
  return units;
}

std::string Utf16Mid(std::string_view text, size_t start, size_t count) {
  const size_t end = count == std::string::npos ? std::string::npos : start + count;
  std::string out;
  size_t unit = 0;
  ForEachCharacter(text, [&](const Character& c) {
    if (unit >= end) return false;
    if (unit >= start && unit + c.units <= end) out.append(text.substr(c.offset, c.bytes));
    unit += c.units;
    return true;
  });
  return out;
}

std::string PadRight(std::string_view text, size_t width) {
  std::string out(text);
  const size_t length = Utf16Length(text);
  if (length < width) out.append(width - length, ' ');
  return out;
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string UpperAZ(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string GroupedNumber(double value, char thousands, char decimal, int significant) {
  std::string cents = Cents(value, significant);
  while (cents.size() < 3) cents.insert(cents.begin(), '0');
  const std::string whole = cents.substr(0, cents.size() - 2);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += thousands;
    grouped += whole[i];
  }
  const bool negative = value < 0 && cents.find_first_not_of('0') != std::string::npos;
  return (negative ? "-" : "") + grouped + decimal + cents.substr(cents.size() - 2);
}

std::string MoneyText(double value) { return GroupedNumber(value, '.', ',', 15); }

std::tm LocalTime(const platform::Clock& clock) {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock.Now());
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::string StampLine(const platform::Clock& clock, const platform::Regional& regional,
                      std::string_view atendente) {
  const std::tm now = LocalTime(clock);
  return regional.ShortDate(now) + " - " + regional.LongTime(now) + " - " +
         Utf16Left(atendente, 10);
}

}  // namespace report
