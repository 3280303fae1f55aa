// Renders laid-out pages: PDF for printing (one page per laid-out page, the report's paper
// size), PNG for previews.
#pragma once

#include <string>

#include "report/layout.h"

namespace report {

class PangoText;

constexpr double kPreviewDpi = 203;  // a thermal receipt printer's resolution

std::string RenderPdf(const LaidOutReport& laid_out, const PangoText& text);
// The pages one under the other, each cut below its last band and its bottom margin.
std::string RenderPng(const LaidOutReport& laid_out, const PangoText& text,
                      double dpi = kPreviewDpi);

}  // namespace report
