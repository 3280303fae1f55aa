// One report instance: its model, the operations fillers use, and its laid-out pages, kept so
// that every copy prints the same pages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/layout.h"
#include "report/model.h"

namespace report {

class TextMeasurer;

class Report {
 public:
  Report(std::string name, PageSetup page, Font base_font, std::vector<Band> bands);

  const std::string& name() const { return name_; }
  const PageSetup& page() const { return page_; }
  const Font& base_font() const { return base_font_; }
  const std::vector<Band>& bands() const { return bands_; }

  // Filler operations. An unknown control name is a fault of the template, not of the request.
  void ClearMemo(std::string_view control);
  // The text may hold line breaks, each starting a new printed line.
  void AddLine(std::string_view control, std::string_view text);
  // Replaces the lines by the text split at its line breaks; empty text gives no lines.
  void SetText(std::string_view control, std::string_view text);
  void SetCaption(std::string_view control, std::string_view caption);
  void SetVisible(std::string_view control, bool visible);
  void SetBandVisible(std::string_view band, bool visible);
  void SetLeftMargin(double mm) { page_.left = mm; }
  void SetRightMargin(double mm) { page_.right = mm; }
  void SetBottomMargin(double mm) { page_.bottom = mm; }

  // A memo's lines joined by CR LF; a label's caption.
  std::string Text(std::string_view control) const;
  const std::vector<std::string>& Lines(std::string_view control) const;
  const Control& Find(std::string_view control) const;
  Control& Find(std::string_view control);

  // Run once when layout begins (a template may change its margins there).
  std::function<void(Report&)> before_layout;

  // Lays the report out on the first call; later calls return the same pages.
  const LaidOutReport& Prepare(const TextMeasurer& measurer);

 private:
  std::string name_;
  PageSetup page_;
  Font base_font_;
  std::vector<Band> bands_;
  std::unique_ptr<LaidOutReport> laid_out_;
};

// The report on paper only printable_mm wide, as a receipt printer without a driver prints
// the middle of the designed page: the margins lose what lies outside that middle, so the
// bands are never narrower than on the designed page. Controls at fixed positions that still
// reach past the page widen it by what they need; the renderer scales such a page down to the
// printable width rather than cutting it. Lays the designed page out first (Prepare), so that
// the template's own changes at layout time apply.
LaidOutReport LayOutToWidth(Report& report, const TextMeasurer& measurer, double printable_mm);

// Splits text at CR LF, CR and LF, as a memo's whole text is split: a final line break ends
// the last line, and empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text);
// The printed lines of one stored memo line: every line break starts a new line, so "a\r"
// prints "a" and an empty line.
std::vector<std::string> PrintedParts(std::string_view line);

}  // namespace report
