// Free texts made to fit the standard's text pattern before they go into the note.
#pragma once

#include <string>
#include <string_view>

namespace fiscal {

// Line breaks and tabs become blanks and blanks at both ends go: the schema's text type
// forbids control characters and leading or trailing blanks.
std::string FitText(std::string_view text);

// Keeps only the digits ("123.456.789-09" -> "12345678909").
std::string DigitsOnly(std::string_view text);

}  // namespace fiscal
