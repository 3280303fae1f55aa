// Line breaking of memo text: the same lines as pango's own wrapping, in time that grows with
// the text rather than its square, and texts or margins no ticket can hold refused.
#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "platform/user_error.h"
#include "report/layout.h"
#include "report/pango_text.h"
#include "report/report.h"

namespace report {
namespace {

TEST(LineBreaking, BreaksWherePangoBreaks) {
  // Kerned pairs (AV, Te) at line ends, ligatures, accents, combining marks, runs of spaces,
  // hyphens and slashes, words longer than the line, emoji from a fallback font.
  const char* pieces[] = {"a",
                          "b",
                          "AV",
                          "Te",
                          "W",
                          "i",
                          " ",
                          "  ",
                          "-",
                          "/",
                          "ção",
                          "é",
                          "Pão",
                          " de ",
                          "queijo",
                          "X-Burguer",
                          "1.234,50",
                          "(11)",
                          "!",
                          ".",
                          ",",
                          "ﬁ",
                          "aaaaaaaaaaaaaa",
                          "MMMMMMMMM",
                          "e\xcc\x81",
                          "😀",
                          "\t"};
  const Font fonts[] = {{"Arial", -11},
                        {"Arial", -27, true},
                        {"Courier New", -21, true},
                        {"Arial", -8},
                        {"Arial", -15}};
  const PangoText text;
  // The fixed seed and plain remainders give the same texts with every standard library, where a
  // distribution class could differ. A failure therefore comes back on the next run.
  std::mt19937 random(20240309);
  for (int round = 0; round < 600; ++round) {
    std::string line;
    // Zero pieces is possible, so the empty line is compared as well.
    for (int i = static_cast<int>(random() % 40); i > 0; --i) {
      line += pieces[random() % std::size(pieces)];
    }
    const Font& font = fonts[random() % std::size(fonts)];
    // Widths down to a few characters: ticket memos are 30 to 286 design pixels wide.
    const double width = round % 3 == 0 ? 286 : 30 + random() % 260;
    SCOPED_TRACE(font.name + std::to_string(font.height) + " width " + std::to_string(width) +
                 " '" + line + "'");
    EXPECT_EQ(text.Wrap(line, font, width), text.PangoWrap(line, font, width));
  }
}

// Wrap keeps the spaces at which it breaks, so joining without a separator has to give the input
// back byte for byte.
std::string Join(const std::vector<MeasuredLine>& lines) {
  std::string joined;
  for (const MeasuredLine& line : lines) joined += line.text;
  return joined;
}

TEST(LineBreaking, LongTextsKeepEveryCharacterOnLinesThatFit) {
  std::string words;
  const char* kWords[] = {"bacon ", "sem cebola ", "queijo-extra ", "maionese verde "};
  for (size_t i = 0; words.size() < 100'000; ++i) words += kWords[i % std::size(kWords)];
  // There is no space to break at, so each break has to fall inside the word.
  const std::string one_word(100'000, 'a');
  const PangoText text;
  const Font font{"Arial", -15};
  // as_const gives both pointers the same type, which the braced list needs for its deduction.
  for (const std::string* line : {&std::as_const(words), &one_word}) {
    const auto lines = text.Wrap(*line, font, 286);
    EXPECT_EQ(Join(lines), *line);
    // A text of at least 100,000 bytes has to give more than 1,250 lines, under 80 bytes each on
    // average.
    EXPECT_GT(lines.size(), line->size() / 80);
    for (const MeasuredLine& printed : lines) ASSERT_LE(printed.width, 286) << printed.text;
  }
}

Report OneMemo(PageSetup page, std::string text) {
  Report report("T", page, {},
                {{.name = "b",
                  .auto_size = true,
                  .controls = {{.name = "mObs",
                                .kind = ControlKind::Memo,
                                .placement = Placement::Top,
                                .height = 14}}}});
  report.SetText("mObs", text);
  return report;
}

TEST(LayoutLimits, MarginsAndTextsNoTicketCanHoldAreRefused) {
  struct Case {
    PageSetup page;
    std::string text;
    std::string message;  // empty: laid out
  };
  // This length is accepted, while 300,000 of the same letter are refused by their character
  // count.
  const std::string memo(20'000, 'x');
  // The loop stops at 25,000 words of 8 bytes, exactly 200,000. The character limit lets them
  // through and the page limit stops them, so the last message is reached.
  const std::string words = [] {
    std::string w;
    while (w.size() < 200'000) w += "palavra ";
    return w;
  }();
  // The cases set the side margins and leave the paper to PageSetup's defaults. That paper is 80
  // mm wide, as 40 + 35 leaves 5. Margins of 35 + 35 leave 10, exactly the minimum, and pass.
  const Case cases[] = {
      {{.left = 2, .right = 2}, memo, ""},
      {{.left = 35, .right = 35}, "abc", ""},
      {{.left = 0, .right = 1'000'000}, memo, "Margem de impressão fora do papel: 1e+06 mm"},
      {{.left = -1'000'000, .right = 2}, "abc", "Margem de impressão fora do papel: -1e+06 mm"},
      {{.left = 40, .right = 35},
       "abc",
       "Margens de impressão deixam 5 mm para o texto; o mínimo é 10 mm"},
      {{.left = 2, .right = 2},
       std::string(300'000, 'x'),
       "Texto longo demais para o ticket: 300000 caracteres em mObs"},
      {{.left = 30, .right = 30}, words, "Texto longo demais para o ticket: mais de 100 páginas"},
  };
  const PangoText text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case needs a new report, since a report keeps its first layout.
    Report report = OneMemo(c.page, c.text);
    try {
      const LaidOutReport& laid_out = report.Prepare(text);
      // Reached when nothing was thrown, so a case that expects a message fails here. An
      // unexpected refusal fails in the handler, where its message is compared with the empty one.
      EXPECT_EQ(c.message, "");
      EXPECT_FALSE(laid_out.pages.empty());
    } catch (const platform::UserError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace report
