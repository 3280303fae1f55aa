// Lays a report out into pages of drawing items, in design pixels from the page's top-left.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "report/model.h"

namespace report {

class Report;
class TextMeasurer;

// One printed line of text; (x, y) is the top-left of its line box.
struct TextItem {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::string text;
  Font font;
};
struct RuleItem {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  Pen pen = Pen::Solid;
};
// Opaque white area (blank panels).
struct FillItem {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
enum class SymbolKind { Ean13, QrCode };
struct SymbolItem {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  SymbolKind kind = SymbolKind::Ean13;
  std::string data;
};
using Item = std::variant<TextItem, RuleItem, FillItem, SymbolItem>;

struct LaidOutPage {
  std::vector<Item> items;
  double bottom = 0;  // lowest point used, design pixels from the page top
};

struct LaidOutReport {
  double width = 0;  // page size, design pixels
  double height = 0;
  double margin_bottom = 0;
  std::vector<LaidOutPage> pages;
};

// How much paper a page takes: down to its last band and the bottom margin, at most the
// page's height. A roll printer cuts there rather than feeding the rest of the page blank.
double PaperLength(const LaidOutReport& laid_out, const LaidOutPage& page);

LaidOutReport Layout(const Report& report, const TextMeasurer& measurer);
// The same report on other paper: its bands span what that page's margins leave.
LaidOutReport Layout(const Report& report, const TextMeasurer& measurer, const PageSetup& page);

// Leftmost and rightmost points anything is drawn at, design pixels from the page's left edge;
// controls at fixed positions may reach past the page on paper narrower than designed.
struct InkExtent {
  double left = 0;
  double right = 0;
};
InkExtent InkOf(const LaidOutReport& laid_out);

// One line per item, for tests and debugging: "p1 text 8.0,10.0 w=.. 'text'".
std::string Describe(const LaidOutReport& laid_out);

}  // namespace report
