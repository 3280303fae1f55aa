// The banded report model: a page, bands stacked down it and controls inside the bands.
// Templates declare it as data; fillers change it through Report's operations.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

class Report;

// Bands print kind by kind in this order.
enum class BandKind { Header, Title, ColumnHeader, Summary };
enum class ControlKind { Label, Memo, Line, Panel, Image, Barcode, QrCode };
enum class Placement { None, Top, Bottom, Left, Right, RightTop };
enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };
enum class Pen { Solid, Dot, DashDotDot, Clear };

// A font as the templates store it: a negative height -N is a character height of N design
// pixels.
struct Font {
  std::string name = "Arial";
  int height = -11;
  bool bold = false;
  bool italic = false;
  bool operator==(const Font&) const = default;
};

struct Sides {
  bool top = false;
  bool bottom = false;
  bool left = false;
  bool right = false;
  Pen pen = Pen::Solid;
  static Sides TopBottom() { return {.top = true, .bottom = true}; }
  static Sides All() { return {.top = true, .bottom = true, .left = true, .right = true}; }
};

// Run when the report is laid out; false leaves the band or control out, taking no room.
using PrintCondition = std::function<bool(const Report&)>;

struct Control {
  std::string name{};
  ControlKind kind = ControlKind::Label;
  Placement placement = Placement::None;
  // Design pixels, from the band's left and top edges.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<Font> font{};  // the band's, else the report's, when unset
  HAlign align = HAlign::Left;
  VAlign layout = VAlign::Top;
  Sides borders{};
  Pen pen = Pen::Solid;  // line controls
  bool word_wrap = true;
  bool opaque = false;               // panels: paint white
  double side_margin = 0;            // barcodes: millimetres kept clear at each side
  std::vector<std::string> lines{};  // memo lines; a label's caption is lines[0]
  std::string data{};                // barcode digits or QR text
  // A memo of values beside a memo of text: stored line k of each starts on the same printed
  // line, whatever either wraps to.
  std::string rows_with{};
  // Placement Left with a column this wide at its right: the control spans the band less that
  // column, however wide the band is (0: its designed width).
  double beside = 0;
  bool visible = true;
  PrintCondition print_if{};
};

struct Band {
  std::string name{};
  BandKind kind = BandKind::Summary;
  double height = 0;  // designed height
  bool auto_size = false;
  Sides borders{};
  std::optional<Font> font{};
  double inset = 0;  // inner margin left and right, design pixels
  std::vector<Control> controls{};
  bool visible = true;
  PrintCondition print_if{};
};

// Page and margins in millimetres.
struct PageSetup {
  double width = 80;
  double height = 400;
  double left = 2;
  double right = 2;
  double top = 2;
  double bottom = 20;
};

}  // namespace report
