// Typed reads of document values: the conversions and their fixed messages.
#include <charconv>
#include <cstdint>
#include <limits>

#include "json/json.h"
#include "platform/user_error.h"

namespace json {
namespace {

using platform::UserError;

[[noreturn]] void ConversionNotSupported(const Value& value, std::string_view target) {
  throw UserError("Conversion from " + std::string(KindName(value.kind())) + " to " +
                  std::string(target) + " is not supported");
}

[[noreturn]] void InvalidTypecast() { throw UserError("Invalid class typecast"); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading spaces, an optional sign, then decimal digits or hexadecimal after "$" or "0x".
bool TextToInteger(std::string_view text, int32_t& out) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = base == 16 ? HexDigit(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * base + digit;
    if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int32_t>(value);
  return true;
}

// A decimal number with `separator` as its decimal mark and an optional exponent; no thousands
// separators. Leading and trailing spaces are tolerated.
bool TextToFloat(std::string_view text, char separator, double& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string normal;
  bool digits = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      digits = true;
      normal += c;
    } else if (c == separator) {
      normal += '.';
    } else if (c == '+' || c == '-' || c == 'e' || c == 'E') {
      normal += c;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  std::string_view view = normal;
  if (view.front() == '+') view.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc{} || end != view.data() + view.size()) return false;
  out = value;
  return true;
}

// A JSON number is converted by the JSON grammar (a point as decimal mark); a string holding a
// number follows the regional settings, as the front ends type them.
char SeparatorFor(const Value& value, const platform::Regional& regional) {
  return value.kind() == Kind::Number ? '.' : regional.decimal_separator;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

const Value& Find(const Value& root, std::string_view path) {
  const Value* value = FindPath(root, path);
  if (!value) throw UserError("Value '" + std::string(path) + "' not found");
  return *value;
}

bool IsText(const Value& v) { return v.kind() == Kind::String || v.kind() == Kind::Number; }

std::string ToText(const Value& v) {
  if (IsText(v)) return std::string(v.text());
  if (v.kind() == Kind::True) return "true";
  if (v.kind() == Kind::False) return "false";
  if (v.kind() == Kind::Null) return "";
  ConversionNotSupported(v, "string");
}

int32_t ToInteger(const Value& v) {
  if (v.kind() == Kind::True) return 1;
  if (v.kind() == Kind::False) return 0;
  if (!IsText(v)) ConversionNotSupported(v, "Integer");
  int32_t out = 0;
  if (!TextToInteger(v.text(), out))
    throw UserError("'" + std::string(v.text()) + "' is not a valid integer value");
  return out;
}

double ToNumber(const Value& v, const platform::Regional& regional) {
  if (v.kind() == Kind::True) return 1;
  if (v.kind() == Kind::False) return 0;
  if (!IsText(v)) ConversionNotSupported(v, "Extended");
  double out = 0;
  if (!TextToFloat(v.text(), SeparatorFor(v, regional), out))
    throw UserError("'" + std::string(v.text()) + "' is not a valid floating point value");
  return out;
}

bool ToBoolean(const Value& v, const platform::Regional& regional) {
  if (v.kind() == Kind::True) return true;
  if (v.kind() == Kind::False) return false;
  if (!IsText(v)) ConversionNotSupported(v, "Boolean");
  double number = 0;
  if (TextToFloat(v.text(), SeparatorFor(v, regional), number)) return number != 0;
  if (EqualsIgnoreCase(v.text(), "true")) return true;
  if (EqualsIgnoreCase(v.text(), "false")) return false;
  throw UserError("'" + std::string(v.text()) + "' is not a valid boolean value");
}

template <class T, class Convert>
bool TryRead(const Value& root, std::string_view path, T& out, Convert convert) {
  const Value* value = FindPath(root, path);
  if (!value) return false;
  try {
    out = convert(*value);
    return true;
  } catch (const UserError&) {
    return false;
  }
}

}  // namespace

template <>
const Value& GetValue<Object>(const Value& root, std::string_view path, const platform::Regional&) {
  const Value& v = Find(root, path);
  if (v.kind() != Kind::Object) InvalidTypecast();
  return v;
}

template <>
const Value& GetValue<Array>(const Value& root, std::string_view path, const platform::Regional&) {
  const Value& v = Find(root, path);
  if (v.kind() != Kind::Array) InvalidTypecast();
  return v;
}

template <>
std::string GetValue<std::string>(const Value& root, std::string_view path,
                                  const platform::Regional&) {
  return ToText(Find(root, path));
}

template <>
int32_t GetValue<int32_t>(const Value& root, std::string_view path, const platform::Regional&) {
  return ToInteger(Find(root, path));
}

template <>
double GetValue<double>(const Value& root, std::string_view path,
                        const platform::Regional& regional) {
  return ToNumber(Find(root, path), regional);
}

template <>
bool GetValue<bool>(const Value& root, std::string_view path, const platform::Regional& regional) {
  return ToBoolean(Find(root, path), regional);
}

bool TryGetValue(const Value& root, std::string_view path, std::string& out,
                 const platform::Regional&) {
  out.clear();
  return TryRead(root, path, out, ToText);
}

bool TryGetValue(const Value& root, std::string_view path, int32_t& out,
                 const platform::Regional&) {
  return TryRead(root, path, out, ToInteger);
}

bool TryGetValue(const Value& root, std::string_view path, double& out,
                 const platform::Regional& regional) {
  return TryRead(root, path, out, [&](const Value& v) { return ToNumber(v, regional); });
}

bool TryGetValue(const Value& root, std::string_view path, bool& out,
                 const platform::Regional& regional) {
  return TryRead(root, path, out, [&](const Value& v) { return ToBoolean(v, regional); });
}

}  // namespace json
