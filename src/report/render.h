// Renders laid-out pages: PDF for printing (one page per laid-out page, as long as its
// content), ESC/POS raster for receipt printers without a driver, PNG for previews.
#pragma once

#include <string>

#include "report/escpos.h"
#include "report/layout.h"

namespace report {

class PangoText;
class Report;

constexpr double kPreviewDpi = 203;  // a thermal receipt printer's resolution

// Each PDF page as long as its paper (PaperLength), at most the report's page height.
std::string RenderPdf(const LaidOutReport& laid_out, const PangoText& text);
// The paper the longest page takes, whole millimetres: the media a driver queue is set to.
double LongestPaperMm(const LaidOutReport& laid_out);
// The pages one under the other, each cut below its last band and its bottom margin.
std::string RenderPng(const LaidOutReport& laid_out, const PangoText& text,
                      double dpi = kPreviewDpi);

// Where a laid-out page lands on a receipt printer dots across: device dots per design pixel
// (203/96, or less when the page and what reaches past it is wider than the dots) and the dot
// at which the page's left edge lies. Nothing is cut: what does not fit is scaled down.
struct RasterPlacement {
  double scale = 0;
  double offset = 0;
};
RasterPlacement PlaceOnDots(const LaidOutReport& laid_out, int dots);

// The pages for a receipt printer without a driver, best laid out to its width first
// (LayOutToWidth): one bit per dot, placed by PlaceOnDots, each page cut below its last band
// and its bottom margin as in the preview. QR codes keep whole dots per module.
std::vector<Bitmap> RenderBitmaps(const LaidOutReport& laid_out, const PangoText& text, int dots);
// Those pages as one ESC/POS job: raster, feed and the format's cut.
std::string RenderEscPos(const LaidOutReport& laid_out, const PangoText& text,
                         const EscPosFormat& format = {});
// The report laid out to the format's width (LayOutToWidth) as one ESC/POS job.
std::string RenderEscPos(Report& report, const PangoText& text, const EscPosFormat& format = {});

}  // namespace report
