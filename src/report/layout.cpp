// Band layout and pagination: controls placed inside their bands, bands stacked into pages,
// header and column-header bands repeated on every page.
#include "report/layout.h"

#include <algorithm>
#include <cstdio>

#include "platform/user_error.h"
#include "report/report.h"
#include "report/text_measurer.h"
#include "report/units.h"

namespace report {
namespace {

constexpr double kEpsilon = 0.01;
// Margins that leave less than this between them are a mistake: no line of text fits.
constexpr double kMinBandWidthMm = 10;
// A ticket this long (40 m of paper) is no ticket: the text that makes it is refused rather
// than printed.
constexpr size_t kMaxPages = 100;
// More text than kMaxPages could hold, refused before it is measured.
constexpr size_t kMaxControlText = 256 * 1024;

// A band laid out on its own: items relative to the band's top-left.
struct BandBox {
  double width = 0;
  double height = 0;
  Sides borders;
  std::vector<Item> items;
};

struct Extent {
  double top;
  double bottom;
};

Extent ExtentOf(const Item& item) {
  return std::visit(
      [](const auto& i) -> Extent {
        if constexpr (std::is_same_v<std::decay_t<decltype(i)>, RuleItem>) {
          return {std::min(i.y1, i.y2), std::max(i.y1, i.y2)};
        } else {
          return {i.y, i.y + i.height};
        }
      },
      item);
}

void Shift(Item& item, double dx, double dy) {
  std::visit(
      [&](auto& i) {
        if constexpr (std::is_same_v<std::decay_t<decltype(i)>, RuleItem>) {
          i.x1 += dx, i.x2 += dx, i.y1 += dy, i.y2 += dy;
        } else {
          i.x += dx, i.y += dy;
        }
      },
      item);
}

// A line drawn with one repeated character ("-----", "_____") is a rule: wider than its memo
// it is cut at the edge rather than wrapped, so no stray stub of it starts a line of its own.
bool IsCharacterRule(std::string_view text) {
  return text.size() > 1 && text.find_first_not_of(text[0]) == std::string_view::npos &&
         std::string_view("-_=*.").find(text[0]) != std::string_view::npos;
}

// The memo's lines as printed, one row per stored line: each split at its line breaks, then
// wrapped. A label is one row of one line.
using Rows = std::vector<std::vector<MeasuredLine>>;

Rows PrintedRows(const Control& control, const Font& font, double width,
                 const TextMeasurer& measurer) {
  Rows rows;
  if (control.kind == ControlKind::Label) {
    if (!control.lines.empty()) {
      rows.push_back({{control.lines.front(), measurer.TextWidth(control.lines.front(), font)}});
    }
    return rows;
  }
  for (const std::string& line : control.lines) {
    auto& row = rows.emplace_back();
    for (const std::string& part : PrintedParts(line)) {
      if (!control.word_wrap) {
        row.push_back({part, measurer.TextWidth(part, font)});
        continue;
      }
      auto wrapped = measurer.Wrap(part, font, width);
      if (IsCharacterRule(part)) wrapped.resize(1);
      for (MeasuredLine& printed : wrapped) row.push_back(std::move(printed));
    }
  }
  return rows;
}

// Pads two memos' rows with empty lines so that row k of each starts on the same line.
void AlignRows(Rows& a, Rows& b) {
  const size_t count = std::max(a.size(), b.size());
  a.resize(count);
  b.resize(count);
  for (size_t k = 0; k < count; ++k) {
    const size_t lines = std::max(a[k].size(), b[k].size());
    a[k].resize(lines);
    b[k].resize(lines);
  }
}

size_t LineCount(const Rows& rows) {
  size_t count = 0;
  for (const auto& row : rows) count += row.size();
  return count;
}

void AddBorders(std::vector<Item>& items, double x, double y, double w, double h,
                const Sides& sides) {
  if (sides.pen == Pen::Clear) return;
  if (sides.top) items.push_back(RuleItem{x, y, x + w, y, sides.pen});
  if (sides.bottom) items.push_back(RuleItem{x, y + h, x + w, y + h, sides.pen});
  if (sides.left) items.push_back(RuleItem{x, y, x, y + h, sides.pen});
  if (sides.right) items.push_back(RuleItem{x + w, y, x + w, y + h, sides.pen});
}

class BandLayout {
 public:
  BandLayout(const Report& report, const Band& band, double width, const TextMeasurer& measurer)
      : report_(report), band_(band), width_(width), measurer_(measurer) {}

  BandBox Run() {
    for (const Control& control : band_.controls) {
      if (Prints(control)) Measure(control);
    }
    for (Placed& p : placed_) {
      if (p.control->rows_with.empty()) continue;
      auto partner = std::ranges::find_if(
          placed_, [&](const Placed& q) { return q.control->name == p.control->rows_with; });
      if (partner != placed_.end()) AlignRows(p.rows, partner->rows);
    }
    for (Placed& p : placed_) {
      // Memos grow with their text; a label keeps its designed box.
      if (p.control->kind == ControlKind::Memo) {
        p.height =
            std::max(p.control->height, p.line_height * static_cast<double>(LineCount(p.rows)));
      }
    }
    BandBox box{width_, BandHeight(), band_.borders, {}};
    Place(box.height);
    for (const Placed& placed : placed_) Emit(placed, box.items);
    return box;
  }

 private:
  struct Placed {
    const Control* control;
    Font font;
    Rows rows;
    double line_height = 0;
    double x = 0, y = 0, width = 0, height = 0;
  };

  bool Prints(const Control& control) const {
    return control.visible && (!control.print_if || control.print_if(report_));
  }

  double InnerLeft() const { return band_.inset; }
  double InnerWidth() const { return std::max(0.0, width_ - 2 * band_.inset); }

  Font FontOf(const Control& control) const {
    if (control.font) return *control.font;
    if (band_.font) return *band_.font;
    return report_.base_font();
  }

  double WidthOf(const Control& control) const {
    switch (control.placement) {
      case Placement::Top:
      case Placement::Bottom:
        return InnerWidth();
      case Placement::Left:
        if (control.beside > 0) return std::max(0.0, InnerWidth() - control.beside);
        return control.width;
      default:
        return control.width;
    }
  }

  void Measure(const Control& control) {
    size_t text = 0;
    for (const std::string& line : control.lines) text += line.size();
    if (text > kMaxControlText) {
      throw platform::UserError("Texto longo demais para o ticket: " + std::to_string(text) +
                                " caracteres em " + control.name);
    }
    Placed p{&control,         FontOf(control), {}, 0, control.x, control.y,
             WidthOf(control), control.height};
    if (control.kind == ControlKind::Label || control.kind == ControlKind::Memo) {
      p.rows = PrintedRows(control, p.font, p.width, measurer_);
      p.line_height = measurer_.LineHeight(p.font);
    }
    placed_.push_back(std::move(p));
  }

  static double TextHeight(const Placed& p) {
    return p.line_height * static_cast<double>(LineCount(p.rows));
  }

  double BandHeight() const {
    if (band_.controls.empty()) return band_.height;
    double top = 0, bottom = 0, extent = 0, text_end = 0;
    for (const Placed& p : placed_) {
      switch (p.control->placement) {
        case Placement::Top:
          top += p.height;
          break;
        case Placement::Bottom:
          bottom += p.height;
          break;
        default:
          extent = std::max(extent, p.y + p.height);
          text_end = std::max(text_end, p.y + TextHeight(p));
      }
    }
    // Text that reaches down to the controls stacked at the bottom (a closing rule) pushes them
    // below its last line instead of running into them.
    extent = std::max({extent, top + bottom, text_end + bottom});
    return band_.auto_size ? extent : std::max(band_.height, extent);
  }

  void Place(double band_height) {
    double top = 0;
    double bottom = band_height;
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
      if (it->control->placement != Placement::Bottom) continue;
      bottom -= it->height;
      it->x = InnerLeft(), it->y = bottom;
    }
    for (Placed& p : placed_) {
      switch (p.control->placement) {
        case Placement::Top:
          p.x = InnerLeft(), p.y = top;
          top += p.height;
          break;
        case Placement::Left:
          p.x = InnerLeft(), p.height = band_height - p.y;
          break;
        case Placement::Right:
          p.x = InnerLeft() + InnerWidth() - p.width, p.height = band_height - p.y;
          break;
        case Placement::RightTop:
          p.x = InnerLeft() + InnerWidth() - p.width;
          break;
        default:
          break;
      }
    }
  }

  void EmitText(const Placed& p, std::vector<Item>& items) const {
    const Control& c = *p.control;
    const double block = p.line_height * static_cast<double>(LineCount(p.rows));
    double y = p.y;
    if (c.layout == VAlign::Center) y += (p.height - block) / 2;
    if (c.layout == VAlign::Bottom) y += p.height - block;
    for (const auto& row : p.rows) {
      for (const MeasuredLine& line : row) {
        double x = p.x;
        if (c.align == HAlign::Center) x += (p.width - line.width) / 2;
        if (c.align == HAlign::Right) x += p.width - line.width;
        if (!line.text.empty()) {
          items.push_back(TextItem{x, y, line.width, p.line_height, line.text, p.font});
        }
        y += p.line_height;
      }
    }
  }

  void Emit(const Placed& p, std::vector<Item>& items) const {
    const Control& c = *p.control;
    switch (c.kind) {
      case ControlKind::Label:
      case ControlKind::Memo:
        EmitText(p, items);
        break;
      case ControlKind::Line: {
        const double mid = p.y + p.height / 2;
        if (c.pen != Pen::Clear) items.push_back(RuleItem{p.x, mid, p.x + p.width, mid, c.pen});
        break;
      }
      case ControlKind::Panel:
        if (c.opaque) items.push_back(FillItem{p.x, p.y, p.width, p.height});
        break;
      case ControlKind::Barcode:
      case ControlKind::QrCode: {
        const double margin = MmToDesign(c.side_margin);
        const auto kind = c.kind == ControlKind::Barcode ? SymbolKind::Ean13 : SymbolKind::QrCode;
        items.push_back(
            SymbolItem{p.x + margin, p.y, p.width - 2 * margin, p.height, kind, c.data});
        break;
      }
      case ControlKind::Image:
        break;  // logos are kept in the model only; no ticket prints them
    }
    AddBorders(items, p.x, p.y, p.width, p.height, c.borders);
  }

  const Report& report_;
  const Band& band_;
  double width_;
  const TextMeasurer& measurer_;
  std::vector<Placed> placed_;
};

// Where to break a band taller than the room left: the highest point at or above room that no
// text, panel or symbol straddles. Rules are cut in two instead.
double CutPoint(const std::vector<Item>& items, double room) {
  double cut = room;
  for (bool moved = true; moved;) {
    moved = false;
    for (const Item& item : items) {
      if (std::holds_alternative<RuleItem>(item)) continue;
      const Extent e = ExtentOf(item);
      if (e.top < cut - kEpsilon && e.bottom > cut + kEpsilon) cut = e.top, moved = true;
    }
  }
  return cut;
}

std::pair<BandBox, BandBox> SplitBox(const BandBox& box, double cut) {
  BandBox first{box.width, cut, box.borders, {}};
  BandBox rest{box.width, box.height - cut, box.borders, {}};
  for (const Item& item : box.items) {
    const Extent e = ExtentOf(item);
    if (e.bottom <= cut + kEpsilon) {
      first.items.push_back(item);
    } else if (e.top >= cut - kEpsilon) {
      rest.items.push_back(item);
      Shift(rest.items.back(), 0, -cut);
    } else if (const auto* rule = std::get_if<RuleItem>(&item)) {
      RuleItem upper = *rule, lower = *rule;
      upper.y1 = std::min(rule->y1, rule->y2), upper.y2 = cut;
      lower.y1 = 0, lower.y2 = std::max(rule->y1, rule->y2) - cut;
      first.items.push_back(upper);
      rest.items.push_back(lower);
    } else {
      first.items.push_back(item);  // cannot be moved: runs past the cut
    }
  }
  return {std::move(first), std::move(rest)};
}

std::string Millimetres(double mm) {
  char text[32];
  std::snprintf(text, sizeof text, "%g mm", mm);
  return text;
}

double BandWidth(const PageSetup& page) {
  for (double margin : {page.left, page.right}) {
    if (margin < -page.width || margin > page.width) {
      throw platform::UserError("Margem de impressão fora do papel: " + Millimetres(margin));
    }
  }
  const double width_mm = page.width - page.left - page.right;
  if (width_mm < kMinBandWidthMm) {
    throw platform::UserError("Margens de impressão deixam " + Millimetres(width_mm) +
                              " para o texto; o mínimo é " + Millimetres(kMinBandWidthMm));
  }
  return MmToDesign(width_mm);
}

class Paginator {
 public:
  Paginator(const Report& report, const TextMeasurer& measurer, const PageSetup& page)
      : report_(report) {
    out_.width = MmToDesign(page.width);
    out_.height = MmToDesign(page.height);
    out_.margin_bottom = MmToDesign(page.bottom);
    left_ = MmToDesign(page.left);
    top_ = MmToDesign(page.top);
    bottom_ = out_.height - out_.margin_bottom;
    const double band_width = BandWidth(page);
    for (const Band& band : report.bands()) {
      if (!band.visible || (band.print_if && !band.print_if(report))) continue;
      boxes_.push_back({band.kind, BandLayout(report, band, band_width, measurer).Run()});
    }
  }

  LaidOutReport Run() && {
    NewPage(true);
    for (const auto& [kind, box] : boxes_) {
      if (kind == BandKind::Summary) Place(box);
    }
    return std::move(out_);
  }

 private:
  void NewPage(bool first) {
    if (out_.pages.size() >= kMaxPages) {
      throw platform::UserError("Texto longo demais para o ticket: mais de " +
                                std::to_string(kMaxPages) + " páginas");
    }
    out_.pages.emplace_back();
    cursor_ = top_;
    for (BandKind kind : {BandKind::Header, BandKind::Title, BandKind::ColumnHeader}) {
      if (kind == BandKind::Title && !first) continue;
      for (const auto& [band_kind, box] : boxes_) {
        if (band_kind == kind) Emit(box, true, true);
      }
    }
    fresh_ = cursor_;
  }

  void Place(BandBox box) {
    for (bool first_piece = true;; first_piece = false) {
      const double room = bottom_ - cursor_;
      if (box.height <= room + kEpsilon) return Emit(box, first_piece, true);
      if (cursor_ > fresh_ + kEpsilon) {
        NewPage(false);
        continue;
      }
      const double cut = CutPoint(box.items, room);
      if (cut <= kEpsilon) return Emit(box, first_piece, true);  // nothing fits: let it run off
      auto [piece, rest] = SplitBox(box, cut);
      Emit(piece, first_piece, false);
      NewPage(false);
      box = std::move(rest);
    }
  }

  void Emit(const BandBox& box, bool first_piece, bool last_piece) {
    LaidOutPage& page = out_.pages.back();
    for (Item item : box.items) {
      Shift(item, left_, cursor_);
      page.items.push_back(std::move(item));
    }
    Sides sides = box.borders;
    sides.top = sides.top && first_piece;
    sides.bottom = sides.bottom && last_piece;
    AddBorders(page.items, left_, cursor_, box.width, box.height, sides);
    cursor_ += box.height;
    page.bottom = std::max(page.bottom, cursor_);
  }

  const Report& report_;
  LaidOutReport out_;
  std::vector<std::pair<BandKind, BandBox>> boxes_;
  double left_ = 0, top_ = 0, bottom_ = 0;
  double cursor_ = 0;
  double fresh_ = 0;  // where the first band after the repeated ones starts
};

std::string Format(const char* format, auto... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

std::string_view PenName(Pen pen) {
  switch (pen) {
    case Pen::Solid:
      return "solid";
    case Pen::Dot:
      return "dot";
    case Pen::DashDotDot:
      return "dashdotdot";
    case Pen::Clear:
      return "clear";
  }
  return "";
}

std::string DescribeItem(const Item& item) {
  if (const auto* t = std::get_if<TextItem>(&item)) {
    return Format("text %.1f,%.1f %s%d%s%s '", t->x, t->y, t->font.name.c_str(), t->font.height,
                  t->font.bold ? "b" : "", t->font.italic ? "i" : "") +
           t->text + "'";
  }
  if (const auto* r = std::get_if<RuleItem>(&item)) {
    return Format("rule %.1f,%.1f-%.1f,%.1f ", r->x1, r->y1, r->x2, r->y2) +
           std::string(PenName(r->pen));
  }
  if (const auto* f = std::get_if<FillItem>(&item)) {
    return Format("fill %.1f,%.1f %.1fx%.1f", f->x, f->y, f->width, f->height);
  }
  const auto& s = std::get<SymbolItem>(item);
  return Format("%s %.1f,%.1f %.1fx%.1f '", s.kind == SymbolKind::Ean13 ? "ean13" : "qr", s.x, s.y,
                s.width, s.height) +
         s.data + "'";
}

}  // namespace

double PaperLength(const LaidOutReport& laid_out, const LaidOutPage& page) {
  return std::min(laid_out.height, page.bottom + laid_out.margin_bottom);
}

LaidOutReport Layout(const Report& report, const TextMeasurer& measurer) {
  return Layout(report, measurer, report.page());
}

LaidOutReport Layout(const Report& report, const TextMeasurer& measurer, const PageSetup& page) {
  return Paginator(report, measurer, page).Run();
}

InkExtent InkOf(const LaidOutReport& laid_out) {
  InkExtent ink{laid_out.width, 0};
  for (const LaidOutPage& page : laid_out.pages) {
    for (const Item& item : page.items) {
      if (std::holds_alternative<FillItem>(item)) continue;  // white: nothing to lose
      std::visit(
          [&](const auto& i) {
            if constexpr (std::is_same_v<std::decay_t<decltype(i)>, RuleItem>) {
              ink.left = std::min({ink.left, i.x1, i.x2});
              ink.right = std::max({ink.right, i.x1, i.x2});
            } else {
              ink.left = std::min(ink.left, i.x);
              ink.right = std::max(ink.right, i.x + i.width);
            }
          },
          item);
    }
  }
  if (ink.right < ink.left) ink = {};
  return ink;
}

std::string Describe(const LaidOutReport& laid_out) {
  std::string out;
  for (size_t i = 0; i < laid_out.pages.size(); ++i) {
    out += Format("page %zu bottom=%.1f\n", i + 1, laid_out.pages[i].bottom);
    for (const Item& item : laid_out.pages[i].items) out += "  " + DescribeItem(item) + "\n";
  }
  return out;
}

}  // namespace report
