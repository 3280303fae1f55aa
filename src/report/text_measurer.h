// Text metrics seam: pango in the program, a fixed-pitch stand-in in layout tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/model.h"

namespace report {

struct MeasuredLine {
  std::string text;
  double width = 0;
  bool operator==(const MeasuredLine&) const = default;
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // Height of one printed line, design pixels.
  virtual double LineHeight(const Font& font) const = 0;
  virtual double TextWidth(std::string_view text, const Font& font) const = 0;
  // Breaks one line of text into printed lines no wider than width: at spaces, and between
  // characters for a word longer than the width. Empty text gives one empty line.
  virtual std::vector<MeasuredLine> Wrap(std::string_view text, const Font& font,
                                         double width) const = 0;
};

}  // namespace report
