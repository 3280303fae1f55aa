// Short builders for the controls and bands the ticket templates declare, so that each
// template reads as the table it comes from.
#pragma once

#include <string>
#include <vector>

#include "report/model.h"

namespace tickets::parts {

using report::Control;
using report::ControlKind;
using report::Font;
using report::HAlign;
using report::Pen;
using report::Placement;
using report::VAlign;

inline Font Arial(int height, bool bold = false, bool italic = false) {
  return {"Arial", height, bold, italic};
}
inline Font Courier(int height, bool bold = false) { return {"Courier New", height, bold}; }

// A text control: memo or label, placed and sized in design pixels.
inline Control Text(std::string name, ControlKind kind, Placement placement, double x, double y,
                    double width, double height, Font font, HAlign align = HAlign::Left,
                    VAlign layout = VAlign::Top) {
  return {.name = std::move(name),
          .kind = kind,
          .placement = placement,
          .x = x,
          .y = y,
          .width = width,
          .height = height,
          .font = std::move(font),
          .align = align,
          .layout = layout};
}
inline Control Memo(std::string name, Placement placement, double width, double height, Font font,
                    HAlign align = HAlign::Left, VAlign layout = VAlign::Top) {
  return Text(std::move(name), ControlKind::Memo, placement, 0, 0, width, height, std::move(font),
              align, layout);
}
inline Control MemoAt(std::string name, double x, double y, double width, double height, Font font,
                      HAlign align = HAlign::Left) {
  return Text(std::move(name), ControlKind::Memo, Placement::None, x, y, width, height,
              std::move(font), align);
}
inline Control Label(std::string name, Placement placement, double width, double height, Font font,
                     HAlign align = HAlign::Left, VAlign layout = VAlign::Top) {
  return Text(std::move(name), ControlKind::Label, placement, 0, 0, width, height, std::move(font),
              align, layout);
}
inline Control Line(std::string name, Placement placement, double width, double height,
                    Pen pen = Pen::Solid, double x = 0, double y = 0) {
  return {.name = std::move(name),
          .kind = ControlKind::Line,
          .placement = placement,
          .x = x,
          .y = y,
          .width = width,
          .height = height,
          .pen = pen};
}
inline Control Panel(std::string name, Placement placement, double width, double height,
                     bool opaque = false) {
  return {.name = std::move(name),
          .kind = ControlKind::Panel,
          .placement = placement,
          .width = width,
          .height = height,
          .opaque = opaque};
}

template <class C>
C With(C control, std::vector<std::string> lines) {
  control.lines = std::move(lines);
  return control;
}
template <class C>
C Bordered(C control, report::Sides sides) {
  control.borders = sides;
  return control;
}

// The hidden logo band every ticket keeps from its design; it never prints.
inline report::Band LogoBand() {
  return {.name = "rlbLogo",
          .kind = report::BandKind::Title,
          .height = 60,
          .controls = {{.name = "imgLogo", .kind = ControlKind::Image, .width = 286, .height = 60}},
          .visible = false};
}

}  // namespace tickets::parts
