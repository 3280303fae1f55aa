// Report operations used by the fillers.
#include "report/report.h"

#include <algorithm>
#include <stdexcept>

#include "report/units.h"

namespace report {
namespace {

constexpr double kWidthTolerance = 0.5;  // design pixels: less than a printer's dot

}  // namespace

Report::Report(std::string name, PageSetup page, Font base_font, std::vector<Band> bands)
    : name_(std::move(name)),
      page_(page),
      base_font_(std::move(base_font)),
      bands_(std::move(bands)) {}

namespace {

template <class Bands>
auto& FindControl(Bands& bands, const std::string& report, std::string_view control) {
  for (auto& band : bands) {
    auto it = std::ranges::find(band.controls, control, &Control::name);
    if (it != band.controls.end()) return *it;
  }
  throw std::logic_error("report " + report + " has no control " + std::string(control));
}

}  // namespace

Control& Report::Find(std::string_view control) { return FindControl(bands_, name_, control); }

const Control& Report::Find(std::string_view control) const {
  return FindControl(bands_, name_, control);
}

void Report::ClearMemo(std::string_view control) { Find(control).lines.clear(); }

void Report::AddLine(std::string_view control, std::string_view text) {
  Find(control).lines.emplace_back(text);
}

void Report::SetText(std::string_view control, std::string_view text) {
  Find(control).lines = SplitLines(text);
}

void Report::SetCaption(std::string_view control, std::string_view caption) {
  Find(control).lines = {std::string(caption)};
}

void Report::SetVisible(std::string_view control, bool visible) { Find(control).visible = visible; }

void Report::SetBandVisible(std::string_view band, bool visible) {
  auto it = std::ranges::find(bands_, band, &Band::name);
  if (it == bands_.end())
    throw std::logic_error("report " + name_ + " has no band " + std::string(band));
  it->visible = visible;
}

const std::vector<std::string>& Report::Lines(std::string_view control) const {
  return Find(control).lines;
}

std::string Report::Text(std::string_view control) const {
  std::string text;
  const auto& lines = Lines(control);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

const LaidOutReport& Report::Prepare(const TextMeasurer& measurer) {
  if (!laid_out_) {
    if (before_layout) before_layout(*this);
    laid_out_ = std::make_unique<LaidOutReport>(Layout(*this, measurer));
  }
  return *laid_out_;
}

LaidOutReport LayOutToWidth(Report& report, const TextMeasurer& measurer, double printable_mm) {
  report.Prepare(measurer);
  PageSetup page = report.page();
  const double lost = std::max(0.0, (page.width - printable_mm) / 2);
  page.left = std::max(0.0, page.left - lost);
  page.right = std::max(0.0, page.right - lost);
  page.width = printable_mm;
  LaidOutReport laid_out = Layout(report, measurer, page);
  const double overflow = InkOf(laid_out).right - laid_out.width;
  if (overflow <= kWidthTolerance) return laid_out;
  // Wider by what sticks out: the bands' right-hand controls move out with the edge, and the
  // text that fills a band wraps as on a page where the fixed ones fit.
  page.width += DesignToMm(overflow);
  return Layout(report, measurer, page);
}

std::vector<std::string> PrintedParts(std::string_view line) {
  std::vector<std::string> parts{""};
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\r' && line[i] != '\n') {
      parts.back() += line[i];
      continue;
    }
    if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ++i;
    parts.emplace_back();
  }
  return parts;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A final line break ends the last line rather than starting an empty one.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace report
