// ESC/POS jobs: raster bands, feed and cut, and the queue settings that choose them.
#include "report/escpos.h"

#include <gtest/gtest.h>

#include "platform/user_error.h"
#include "report/escpos_decode.h"
#include "report/money_on_dots.h"
#include "report/pango_text.h"
#include "report/render.h"
#include "report/report.h"
#include "report/symbols.h"
#include "report/units.h"

namespace report {
namespace {

using testing::DecodeEscPos;

Bitmap Striped(int width, int height) {
  Bitmap bitmap{width, height, {}};
  bitmap.bits.assign(static_cast<size_t>(bitmap.stride() * height), 0);
  for (int y = 0; y < height; y += 2) bitmap.bits[static_cast<size_t>(y * bitmap.stride())] = 0x80;
  return bitmap;
}

TEST(EscPosJob, InitialisesSendsBandsOfAtMost255RowsFeedsAndCuts) {
  struct Case {
    std::vector<int> page_heights;
    Cut cut;
    std::vector<int> bands;
  };
  const Case cases[] = {
      {{600}, Cut::Partial, {255, 255, 90}},
      {{255, 1}, Cut::Full, {255, 1}},
      {{10}, Cut::None, {10}},
  };
  for (const Case& c : cases) {
    std::vector<Bitmap> pages;
    int rows = 0;
    for (int height : c.page_heights) pages.push_back(Striped(576, height)), rows += height;
    const auto decoded = DecodeEscPos(EscPosJob(pages, c.cut));
    EXPECT_TRUE(decoded.initialised);
    EXPECT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.bands, c.bands);
    EXPECT_EQ(decoded.image.width, 576);
    EXPECT_EQ(decoded.image.height, rows);
    EXPECT_TRUE(decoded.image.Black(0, 0));
    EXPECT_FALSE(decoded.image.Black(0, 1));
    EXPECT_EQ(decoded.feeds, 1);
    EXPECT_EQ(decoded.cuts, c.cut == Cut::None ? std::vector<Cut>{} : std::vector<Cut>{c.cut});
  }
}

TEST(EscPosFormat, QueueOptionsChooseWidthAndCut) {
  using Options = std::pair<std::optional<std::string_view>, std::optional<std::string_view>>;
  const std::pair<Options, EscPosFormat> cases[] = {
      {{std::nullopt, std::nullopt}, {576, Cut::Partial}},
      {{"512", "full"}, {512, Cut::Full}},
      {{"384", "none"}, {384, Cut::None}},
      {{std::nullopt, "partial"}, {576, Cut::Partial}},
  };
  for (const auto& [options, format] : cases) {
    EXPECT_EQ(EscPosFormatOf(options.first, options.second), format);
  }
  const std::pair<Options, std::string> refused[] = {
      {{"600", std::nullopt}, "Opção zandova-dots da impressora inválida: 600 (576, 512 ou 384)"},
      {{"57x", std::nullopt}, "Opção zandova-dots da impressora inválida: 57x (576, 512 ou 384)"},
      {{std::nullopt, "meia"},
       "Opção zandova-cut da impressora inválida: meia (partial, full ou none)"},
  };
  for (const auto& [options, message] : refused) {
    try {
      EscPosFormatOf(options.first, options.second);
      ADD_FAILURE() << message;
    } catch (const platform::UserError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(EscPosRaster, ThinRulesAndSmallTextSurviveTheThreshold) {
  // A hairline rule and 6 pt text: nothing thin may vanish at one bit per dot.
  Report report("T", {}, {},
                {{.name = "b",
                  .auto_size = true,
                  .controls = {{.name = "m",
                                .kind = ControlKind::Memo,
                                .placement = Placement::Top,
                                .height = 10,
                                .font = Font{"Arial", -8},
                                .borders = {.bottom = true, .pen = Pen::Dot},
                                .lines = {"il1|.,:;"}}}}});
  const PangoText text;
  const auto pages = RenderBitmaps(LayOutToWidth(report, text, DotsToMm(576)), text, 576);
  ASSERT_EQ(pages.size(), 1u);
  std::vector<int> black_per_row(static_cast<size_t>(pages[0].height), 0);
  for (int y = 0; y < pages[0].height; ++y) {
    for (int x = 0; x < 576; ++x) black_per_row[static_cast<size_t>(y)] += pages[0].Black(x, y);
  }
  int text_rows = 0, rule_rows = 0;
  for (int black : black_per_row) text_rows += black > 0 && black < 60, rule_rows += black >= 60;
  EXPECT_GE(text_rows, 8);  // the glyphs' height at 203 dpi
  EXPECT_GE(rule_rows, 1);  // the dotted rule
}

// A value at a fixed position near the right edge of the 80 mm page, and a memo that spans its
// band: on every receipt printer's width the value prints whole.
TEST(EscPosRaster, WhatReachesPastTheWidthIsScaledNeverCut) {
  const PangoText text;
  for (const int dots : kEscPosDots) {
    for (const double margin : {0.0, 2.0, 12.0}) {
      SCOPED_TRACE(std::to_string(dots) + " dots, margins " + std::to_string(margin));
      Report report("T", {.left = margin, .right = margin}, {},
                    {{.name = "b",
                      .auto_size = true,
                      .controls = {{.name = "texto",
                                    .kind = ControlKind::Memo,
                                    .placement = Placement::Top,
                                    .height = 14,
                                    .lines = {"Pizza grande de calabresa com borda recheada"}},
                                   {.name = "valor",
                                    .kind = ControlKind::Label,
                                    .x = 190,
                                    .y = 20,
                                    .width = 90,
                                    .height = 14,
                                    .align = HAlign::Right,
                                    .lines = {"TOTAL 1.234,56"}}}}});
      const LaidOutReport laid_out = LayOutToWidth(report, text, DotsToMm(dots));
      const RasterPlacement at = PlaceOnDots(laid_out, dots);
      const InkExtent ink = InkOf(laid_out);
      EXPECT_GE(at.offset + ink.left * at.scale, -0.5);
      EXPECT_LE(at.offset + ink.right * at.scale, dots + 0.5);
      const auto pages = RenderBitmaps(laid_out, text, dots);
      ASSERT_EQ(pages.size(), 1u);
      EXPECT_EQ(testing::MoneyValues(laid_out), std::vector<std::string>{"1.234,56"});
      EXPECT_EQ(testing::MoneyLinesNotPrintedWhole(laid_out, dots, pages[0]),
                std::vector<std::string>{});
    }
  }
}

// Text that follows its band is laid out to the printer's width at full size; a QR code keeps
// whole dots per module and at least the 22 mm the consumer receipt's standard asks for.
TEST(EscPosRaster, ABandWideReportKeepsItsSizeAndTheQrCodeItsModules) {
  const PangoText text;
  const std::string data =
      "https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx?p=" + std::string(44, '4') + "|2|1|1|" +
      std::string(40, 'A');
  for (const int dots : kEscPosDots) {
    SCOPED_TRACE(dots);
    Report report("T", {}, {},
                  {{.name = "b",
                    .auto_size = true,
                    .controls = {{.name = "qr",
                                  .kind = ControlKind::QrCode,
                                  .placement = Placement::Top,
                                  .height = MmToDesign(20),  // drawn smaller than allowed
                                  .data = data}}}});
    const LaidOutReport laid_out = LayOutToWidth(report, text, DotsToMm(dots));
    EXPECT_NEAR(PlaceOnDots(laid_out, dots).scale, kEscPosDpi / kDesignDpi, 1e-9);
    const auto pages = RenderBitmaps(laid_out, text, dots);
    ASSERT_EQ(pages.size(), 1u);
    int left = dots, right = -1;
    for (int y = 0; y < pages[0].height; ++y) {
      for (int x = 0; x < dots; ++x) {
        if (pages[0].Black(x, y)) left = std::min(left, x), right = std::max(right, x);
      }
    }
    const int modules = static_cast<int>(QrShape(data).width) - 2 * kQrQuietZone;
    const int side = right - left + 1;
    EXPECT_EQ(side % modules, 0) << side << " dots for " << modules << " modules";
    EXPECT_GE(side, 22 / kMmPerInch * kEscPosDpi);
  }
}

}  // namespace
}  // namespace report
