// Fonts, PDF and PNG output read back with poppler and zbar.
#include "report/render.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/user_error.h"
#include "report/command.h"
#include "report/pango_text.h"
#include "report/report.h"
#include "report/units.h"

namespace report {
namespace {

using testing::RunCommand;

const PangoText& Text() {
  static const PangoText text;
  return text;
}

TEST(PangoText, MapsTheDesignFontsToTheirMetricCompatibleFaces) {
  EXPECT_EQ(Text().ResolvedFamily({"Arial", -11}), "Liberation Sans");
  EXPECT_EQ(Text().ResolvedFamily({"Arial", -27, true}), "Liberation Sans");
  EXPECT_EQ(Text().ResolvedFamily({"Courier New", -21, true}), "Liberation Mono");
  // Courier New advances 0.6 em, in whole design pixels as on the screen the tickets were
  // designed on: 7 at 12 pixels, so 10 characters are 70 wide.
  EXPECT_NEAR(Text().TextWidth("MMMMMMMMMM", {"Courier New", -12, true}), 70.0, 0.01);
  EXPECT_GT(Text().LineHeight({"Arial", -11}), 11.0);
  EXPECT_LT(Text().LineHeight({"Arial", -11}), 14.0);
}

TEST(PangoText, WrapsAtSpacesAndBreaksOverlongWords) {
  const Font mono{"Courier New", -10};  // 6 design pixels a character
  auto texts = [&](std::string_view text) {
    std::vector<std::string> lines;
    for (const MeasuredLine& line : Text().Wrap(text, mono, 45)) lines.push_back(line.text);
    return lines;
  };
  EXPECT_EQ(texts("abc def ghi"), (std::vector<std::string>{"abc def ", "ghi"}));
  EXPECT_EQ(texts("abcdefghij"), (std::vector<std::string>{"abcdefg", "hij"}));
  EXPECT_EQ(texts(""), std::vector<std::string>{""});
  EXPECT_NEAR(Text().Wrap("abcdefghij", mono, 45)[1].width, 18.0, 0.1);
}

Report Ticket() {
  Control lines{.name = "lines",
                .kind = ControlKind::Memo,
                .placement = Placement::Top,
                .height = 14,
                .font = Font{"Courier New", -12, true}};
  return Report("R", {}, {"Arial", -11},
                {{.name = "head",
                  .kind = BandKind::ColumnHeader,
                  .auto_size = true,
                  .controls = {{.name = "title",
                                .kind = ControlKind::Label,
                                .placement = Placement::Top,
                                .height = 20,
                                .font = Font{"Arial", -16, true},
                                .align = HAlign::Center,
                                .lines = {"Açaí & Pão"}}}},
                 {.name = "items", .auto_size = true, .controls = {lines}},
                 {.name = "codes",
                  .height = 200,
                  .controls = {{.name = "qr",
                                .kind = ControlKind::QrCode,
                                .x = 80,
                                .y = 10,
                                .width = 120,
                                .height = 120,
                                .data = "https://example.test/nfce?p=1234|2|1"},
                               {.name = "ean",
                                .kind = ControlKind::Barcode,
                                .x = 20,
                                .y = 140,
                                .width = 240,
                                .height = 50,
                                .side_margin = 1,
                                .data = "7891194007264"}}}});
}

TEST(RenderPdf, WritesOnePagePerLaidOutPageAtThePaperSize) {
  Report report = Ticket();
  for (int i = 1; i <= 120; ++i) report.AddLine("lines", "item " + std::to_string(i));
  const LaidOutReport& laid_out = report.Prepare(Text());
  ASSERT_EQ(laid_out.pages.size(), 2u);
  const auto pdf =
      testing::WriteFile(testing::ScratchDir("render_pdf") / "t.pdf", RenderPdf(laid_out, Text()));

  EXPECT_NE(RunCommand("pdfinfo " + pdf.string()).output.find("Pages:           2"),
            std::string::npos);
  const auto [w, h] = testing::PdfPageSizeMm(pdf);
  EXPECT_NEAR(w, 80, 0.1);
  // A full page takes its 400 mm; the last one only the paper its bands need.
  EXPECT_NEAR(h, DesignToMm(PaperLength(laid_out, laid_out.pages[0])), 0.1);
  EXPECT_GT(h, 390);
  const std::string second = RunCommand("pdfinfo -f 2 -l 2 " + pdf.string()).output;
  double second_w = 0, second_h = 0;
  const size_t at = second.find("Page    2 size:");
  ASSERT_NE(at, std::string::npos) << second;
  std::sscanf(second.c_str() + at, "Page    2 size: %lf x %lf", &second_w, &second_h);
  EXPECT_NEAR(second_h / kPointsPerInch * kMmPerInch,
              DesignToMm(PaperLength(laid_out, laid_out.pages[1])), 0.1);
  EXPECT_LT(second_h / kPointsPerInch * kMmPerInch, 200);
  const std::string text = RunCommand("pdftotext -layout " + pdf.string() + " -").output;
  EXPECT_NE(text.find("Açaí & Pão"), std::string::npos);
  EXPECT_NE(text.find("item 1\n"), std::string::npos);
  EXPECT_NE(text.find("item 120"), std::string::npos);
  // The column header starts the second page again.
  EXPECT_NE(text.find("\f"), std::string::npos);
  EXPECT_NE(text.find("Açaí & Pão", text.find('\f')), std::string::npos);
}

TEST(RenderPng, DrawsSymbolsThatAScannerReads) {
  Report report = Ticket();
  const auto png = testing::WriteFile(testing::ScratchDir("render_png") / "t.png",
                                      RenderPng(report.Prepare(Text()), Text()));
  const auto scan = RunCommand("zbarimg --quiet " + png.string());
  EXPECT_NE(scan.output.find("QR-Code:https://example.test/nfce?p=1234|2|1"), std::string::npos)
      << scan.output;
  EXPECT_NE(scan.output.find("EAN-13:7891194007264"), std::string::npos) << scan.output;
}

TEST(RenderPng, RefusesAnEanWithAWrongCheckDigit) {
  Report report("R", {}, {},
                {{.name = "b",
                  .height = 60,
                  .controls = {{.name = "ean",
                                .kind = ControlKind::Barcode,
                                .width = 200,
                                .height = 50,
                                .data = "7891194007265"}}}});
  EXPECT_THROW(RenderPng(report.Prepare(Text()), Text()), platform::UserError);
}

}  // namespace
}  // namespace report
