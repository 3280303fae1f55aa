// Renders laid-out pages: PDF for printing (one page per laid-out page, the report's paper
// size), ESC/POS raster for receipt printers without a driver, PNG for previews.
#pragma once

#include <string>

#include "report/escpos.h"
#include "report/layout.h"

namespace report {

class PangoText;

constexpr double kPreviewDpi = 203;  // a thermal receipt printer's resolution

std::string RenderPdf(const LaidOutReport& laid_out, const PangoText& text);
// The pages one under the other, each cut below its last band and its bottom margin.
std::string RenderPng(const LaidOutReport& laid_out, const PangoText& text,
                      double dpi = kPreviewDpi);

// The pages for a receipt printer without a driver: at its 203 dpi, the middle dots of the
// paper, one bit per dot, each page cut below its last band and its bottom margin as in the
// preview.
std::vector<Bitmap> RenderBitmaps(const LaidOutReport& laid_out, const PangoText& text, int dots);
// Those pages as one ESC/POS job: raster, feed and the format's cut.
std::string RenderEscPos(const LaidOutReport& laid_out, const PangoText& text,
                         const EscPosFormat& format = {});

}  // namespace report
