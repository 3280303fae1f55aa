// Text metrics that tests can work out by hand: every UTF-16 unit is half the font height
// wide, a line is the font height plus 2, and words wrap at spaces.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "report/text.h"
#include "report/text_measurer.h"

namespace report {

class FixedPitchMeasurer final : public TextMeasurer {
 public:
  double LineHeight(const Font& font) const override { return std::abs(font.height) + 2.0; }
  double TextWidth(std::string_view text, const Font& font) const override {
    return CharWidth(font) * static_cast<double>(Utf16Length(text));
  }
  std::vector<MeasuredLine> Wrap(std::string_view text, const Font& font,
                                 double width) const override {
    std::vector<MeasuredLine> measured;
    for (std::string& line : Break(text, font, width)) {
      measured.push_back({line, TextWidth(line, font)});
    }
    return measured;
  }

 private:
  static double CharWidth(const Font& font) { return std::abs(font.height) / 2.0; }

  static std::vector<std::string> Break(std::string_view text, const Font& font, double width) {
    const size_t per_line = std::max<size_t>(1, static_cast<size_t>(width / CharWidth(font)));
    if (Utf16Length(text) <= per_line) return {std::string(text)};
    std::vector<std::string> lines{""};
    std::string word;
    auto flush = [&] {
      std::string& line = lines.back();
      const std::string joined = line.empty() ? word : line + " " + word;
      if (Utf16Length(joined) <= per_line) {
        line = joined;
      } else {
        if (!line.empty()) lines.emplace_back();
        // A word longer than the line breaks between characters (ASCII in these tests).
        for (; word.size() > per_line; word.erase(0, per_line)) {
          lines.back() = word.substr(0, per_line);
          lines.emplace_back();
        }
        lines.back() = word;
      }
      word.clear();
    };
    for (char c : text) {
      if (c == ' ') {
        flush();
      } else {
        word += c;
      }
    }
    flush();
    return lines;
  }
};

}  // namespace report
