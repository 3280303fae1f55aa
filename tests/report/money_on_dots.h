// Checks that every money value of a laid-out report reaches a receipt printer whole: the
// values a page holds, and where each lands among the printer's dots.
#pragma once

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "report/escpos.h"
#include "report/layout.h"
#include "report/render.h"

namespace report::testing {

// Money texts as the tickets write them ("1.234,50", "-2,00", "0,1234"), in printing order.
inline std::vector<std::string> MoneyValues(const LaidOutReport& laid_out) {
  static const std::regex money(R"(-?\d{1,3}(\.\d{3})*,\d{2,4}\b)");
  std::vector<std::string> values;
  for (const LaidOutPage& page : laid_out.pages) {
    for (const Item& item : page.items) {
      const auto* text = std::get_if<TextItem>(&item);
      if (!text) continue;
      for (std::sregex_iterator it(text->text.begin(), text->text.end(), money), end; it != end;
           ++it) {
        values.push_back(it->str());
      }
    }
  }
  return values;
}

// Lines holding money that do not lie wholly within the dots once placed, or whose place in
// the printed image (the pages one under the other, as a raw queue receives them) holds no
// black dot at all.
inline std::vector<std::string> MoneyLinesNotPrintedWhole(const LaidOutReport& laid_out, int dots,
                                                          const Bitmap& printed) {
  static const std::regex money(R"(\d,\d\d)");
  const RasterPlacement at = PlaceOnDots(laid_out, dots);
  std::vector<std::string> missing;
  double page_top = 0;
  for (const LaidOutPage& page : laid_out.pages) {
    for (const Item& item : page.items) {
      const auto* text = std::get_if<TextItem>(&item);
      if (!text || !std::regex_search(text->text, money)) continue;
      const double left = at.offset + text->x * at.scale;
      const double right = at.offset + (text->x + text->width) * at.scale;
      bool inked = false;
      const int top = static_cast<int>(page_top + text->y * at.scale);
      const int bottom = static_cast<int>(page_top + (text->y + text->height) * at.scale);
      for (int y = std::max(0, top); y < std::min(printed.height, bottom) && !inked; ++y) {
        for (int x = std::max(0, static_cast<int>(left)); x < std::min(dots, int(right)); ++x) {
          if (printed.Black(x, y)) {
            inked = true;
            break;
          }
        }
      }
      if (left < -0.5 || right > dots + 0.5 || !inked) {
        missing.push_back(text->text + " at dots " + std::to_string(left) + ".." +
                          std::to_string(right) + (inked ? "" : ", no ink"));
      }
    }
    page_top += std::max(1.0, std::ceil(PaperLength(laid_out, page) * at.scale));
  }
  return missing;
}

}  // namespace report::testing
