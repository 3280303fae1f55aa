// The text between the first `open` and the `close` after it, as tests read one field out of an
// XML or JSON answer; empty when either is missing.
#pragma once

#include <string>

namespace test_support {

inline std::string Between(const std::string& text, const std::string& open,
                           const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return {};
  const size_t end = text.find(close, start + open.size());
  return end == std::string::npos ? std::string()
                                  : text.substr(start + open.size(), end - start - open.size());
}

}  // namespace test_support
