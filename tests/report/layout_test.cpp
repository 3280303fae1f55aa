// Band layout and pagination on small templates with hand-countable text metrics.
#include "report/layout.h"

#include <gtest/gtest.h>

#include "report/fixed_pitch_measurer.h"
#include "report/report.h"
#include "report/text.h"

namespace report {
namespace {

// 2 inches square without margins: 192 x 192 design pixels. With Font{"Arial", -10} a
// character is 5 wide and a line 12 high, so a full-width memo holds 38 characters.
PageSetup SmallPage() {
  // Sizes are in millimetres: 50.8 is two inches of 25.4, at 96 design pixels to the inch. The
  // positions expected below rest on this page.
  return {.width = 50.8, .height = 50.8, .left = 0, .right = 0, .top = 0, .bottom = 0};
}
// The measurer takes the absolute height, so -10 gives characters of 10 / 2 = 5 and lines of 10 +
// 2 = 12.
const Font kTen{"Arial", -10};

// The width of 100 counts for Placement::None, where it gives 100 / 5 = 20 characters a line. A
// Placement::Top memo is stretched to the band instead, so the first test gets lines of up to 38
// characters from the same helper.
Control Memo(std::string name, Placement placement, double height,
             std::vector<std::string> lines = {}) {
  return {.name = std::move(name),
          .kind = ControlKind::Memo,
          .placement = placement,
          .width = 100,
          .height = height,
          .lines = std::move(lines)};
}

std::vector<std::string> Texts(const LaidOutPage& page) {
  std::vector<std::string> texts;
  for (const Item& item : page.items) {
    if (const auto* t = std::get_if<TextItem>(&item)) texts.push_back(t->text);
  }
  return texts;
}

std::string LayOut(Report& report) { return Describe(report.Prepare(FixedPitchMeasurer{})); }

// The fixed band is designed 20 high, but its memo prints five lines and ends at 60, and the
// rule's 6 follow, so the band ends at 66. The auto-sized band goes the other way: its designed 50
// shrinks to the single line of 12, and it ends at 78.
TEST(BandLayout, MemoGrowsItsBandAndHiddenControlsTakeNoRoom) {
  Report report("T", SmallPage(), kTen,
                {{.name = "fixed",
                  .height = 20,
                  .controls = {Memo("m", Placement::Top, 12),
                               Memo("hidden", Placement::Top, 30, {"not printed"}),
                               {.name = "rule",
                                .kind = ControlKind::Line,
                                .placement = Placement::Top,
                                .height = 6,
                                .pen = Pen::Dot}}},
                 {.name = "auto",
                  .height = 50,
                  .auto_size = true,
                  .borders = {.bottom = true},
                  .controls = {Memo("small", Placement::Top, 12, {"x"})}}});
  report.AddLine("m", "one\rtwo");
  // Room is 192 / 5 = 38 characters, rounded down. Up to "for" the text has 36; " one" would make
  // 40, so it starts the next line.
  report.AddLine("m", "a line of words that is too long for one line");
  report.AddLine("m", std::string(40, '-'));  // a rule of hyphens is cut, not wrapped
  report.SetVisible("hidden", false);
  // The dotted rule is drawn halfway down its control: 60 + 6 / 2 = 63. Had the hidden memo kept
  // its 30, the rule would be at 93.
  EXPECT_EQ(LayOut(report),
            "page 1 bottom=78.0\n"
            "  text 0.0,0.0 Arial-10 'one'\n"
            "  text 0.0,12.0 Arial-10 'two'\n"
            "  text 0.0,24.0 Arial-10 'a line of words that is too long for'\n"
            "  text 0.0,36.0 Arial-10 'one line'\n"
            "  text 0.0,48.0 Arial-10 '--------------------------------------'\n"
            "  rule 0.0,63.0-192.0,63.0 dot\n"
            "  text 0.0,66.0 Arial-10 'x'\n"
            "  rule 0.0,78.0-192.0,78.0 solid\n");
}

TEST(BandLayout, PlacesControlsByPlacementAndAlignment) {
  Report report("T", SmallPage(), kTen,
                {{.name = "b",
                  .height = 40,
                  .inset = 4,
                  .controls = {{.name = "top",
                                .kind = ControlKind::Label,
                                .placement = Placement::Top,
                                .height = 14,
                                .align = HAlign::Center,
                                .layout = VAlign::Center,
                                .borders = Sides::TopBottom(),
                                .lines = {"TITLE"}},
                               {.name = "left",
                                .kind = ControlKind::Label,
                                .placement = Placement::Left,
                                .width = 40,
                                .height = 10,
                                .layout = VAlign::Bottom,
                                .lines = {"L"}},
                               {.name = "right",
                                .kind = ControlKind::Label,
                                .placement = Placement::Right,
                                .y = 2,
                                .width = 40,
                                .height = 10,
                                .align = HAlign::Right,
                                .lines = {"9,99"}},
                               {.name = "free",
                                .kind = ControlKind::Label,
                                .x = -2,
                                .y = 20,
                                .width = 30,
                                .height = 12,
                                .lines = {"F"}},
                               {.name = "panel",
                                .kind = ControlKind::Panel,
                                .placement = Placement::Bottom,
                                .height = 4,
                                .opaque = true}}}});
  // The inset of 4 leaves 184, from 4 to 188. TITLE is 25 wide, so it starts at 4 + (184 - 25) / 2
  // = 83.5, and a line of 12 centred in 14 starts at y 1. L ends at the band's foot, 40 - 12 = 28,
  // not at the foot of its designed 10. The right label's text ends at 188 and keeps its own y of
  // 2 beside the title. The free label ignores the inset, and the panel fills the last 4.
  EXPECT_EQ(LayOut(report),
            "page 1 bottom=40.0\n"
            "  text 83.5,1.0 Arial-10 'TITLE'\n"
            "  rule 4.0,0.0-188.0,0.0 solid\n"
            "  rule 4.0,14.0-188.0,14.0 solid\n"
            "  text 4.0,28.0 Arial-10 'L'\n"
            "  text 168.0,2.0 Arial-10 '9,99'\n"
            "  text -2.0,20.0 Arial-10 'F'\n"
            "  fill 4.0,36.0 184.0x4.0\n");
}

TEST(BandLayout, ValueMemoFacesTheRowsOfItsTextMemo) {
  // The return after 1,00 adds an empty second part to the first value. It falls on y 12, beside
  // the item's wrapped second row, and yields no text item.
  Control values = Memo("values", Placement::None, 12, {"1,00\r", "2,00", "3,00"});
  values.x = 150, values.width = 40, values.rows_with = "items";
  Report report("T", SmallPage(), kTen,
                {{.name = "b",
                  .auto_size = true,
                  .controls = {Memo("items", Placement::None, 12,
                                    {"first item wraps onto a second line", "x", "y\rz"}),
                               values}}});
  report.Find("items").width = 100;  // 20 characters a line
  // A value starts at the first row of the item with the same index, so 3,00 stands beside y, not
  // z. The five item rows of 12 put the band's bottom at 60.
  EXPECT_EQ(LayOut(report),
            "page 1 bottom=60.0\n"
            "  text 0.0,0.0 Arial-10 'first item wraps'\n"
            "  text 0.0,12.0 Arial-10 'onto a second line'\n"
            "  text 0.0,24.0 Arial-10 'x'\n"
            "  text 0.0,36.0 Arial-10 'y'\n"
            "  text 0.0,48.0 Arial-10 'z'\n"
            "  text 150.0,0.0 Arial-10 '1,00'\n"
            "  text 150.0,24.0 Arial-10 '2,00'\n"
            "  text 150.0,36.0 Arial-10 '3,00'\n");
}

TEST(BandLayout, PrintConditionsRunAtLayout) {
  // The condition reads the report it is handed rather than capturing one, so it serves both
  // reports here. Trimming makes spaces and line breaks count as blank.
  auto memo_not_blank = [](const Report& r) { return !Trim(r.Text("obs")).empty(); };
  Report report(
      "T", SmallPage(), kTen,
      {{.name = "obs band",
        .auto_size = true,
        .controls = {Memo("obs", Placement::Top, 12)},
        .print_if = memo_not_blank},
       {.name = "always",
        .auto_size = true,
        .controls = {Memo("a", Placement::Top, 12, {"a"}),
                     {.name = "cond",
                      .kind = ControlKind::Label,
                      .placement = Placement::Top,
                      .height = 12,
                      .lines = {"0,00"},
                      .print_if = [](const Report& r) { return r.Text("cond") != "0,00"; }}}}});
  report.SetText("obs", "  \r\n ");
  // The text at y 0 and a page that ends at 12 show that neither the skipped band nor the skipped
  // label leaves a gap.
  EXPECT_EQ(LayOut(report), "page 1 bottom=12.0\n  text 0.0,0.0 Arial-10 'a'\n");

  Report shown("T", SmallPage(), kTen,
               {{.name = "obs band",
                 .auto_size = true,
                 .controls = {Memo("obs", Placement::Top, 12)},
                 .print_if = memo_not_blank}});
  // The memo was still empty when the report was built, so the band prints only if its condition
  // runs at layout. Trimming serves the check alone; the printed text keeps its spaces.
  shown.SetText("obs", " x ");
  EXPECT_EQ(Texts(shown.Prepare(FixedPitchMeasurer{}).pages[0]), std::vector<std::string>{" x "});
}

TEST(Pagination, FullPageStartsANewOneWithHeaderAndColumnHeaderAgain) {
  PageSetup page = SmallPage();
  page.top = page.bottom = 25.4 / 8;  // 12 design pixels each: 168 of room, 14 lines
  Report report("T", page, kTen,
                {{.name = "header",
                  .kind = BandKind::Header,
                  .auto_size = true,
                  .controls = {Memo("h", Placement::Top, 12, {"HEADER"})}},
                 {.name = "title",
                  .kind = BandKind::Title,
                  .auto_size = true,
                  .controls = {Memo("t", Placement::Top, 12, {"TITLE"})}},
                 {.name = "columns",
                  .kind = BandKind::ColumnHeader,
                  .auto_size = true,
                  .controls = {Memo("c", Placement::Top, 12, {"COLUMNS"})}},
                 {.name = "first", .auto_size = true, .controls = {Memo("f", Placement::Top, 12)}},
                 {.name = "items",
                  .auto_size = true,
                  .borders = {.left = true},
                  .controls = {Memo("i", Placement::Top, 12)}}});
  // Page 1 takes three heading lines and these nine, 12 of its 14 lines. The two left over are too
  // few for the next band.
  for (int i = 1; i <= 9; ++i) report.AddLine("f", "f" + std::to_string(i));
  // These lines are 24 x 12 = 288 high against 168 of room, so the band has to be broken even on a
  // fresh page.
  for (int i = 1; i <= 24; ++i) report.AddLine("i", "i" + std::to_string(i));
  const LaidOutReport& laid_out = report.Prepare(FixedPitchMeasurer{});

  ASSERT_EQ(laid_out.pages.size(), 3u);
  // "items" does not fit below "first" and is taller than a page: it moves to page 2, then
  // breaks between lines.
  const auto p1 = Texts(laid_out.pages[0]);
  const auto p2 = Texts(laid_out.pages[1]);
  const auto p3 = Texts(laid_out.pages[2]);
  EXPECT_EQ(p1.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(p1.begin(), p1.begin() + 4),
            (std::vector<std::string>{"HEADER", "TITLE", "COLUMNS", "f1"}));
  // The title is printed once, while header and column header come back and take 2 of the 14
  // lines. That leaves 12 for items: i1 to i12 here, i13 to i24 on page 3.
  EXPECT_EQ(std::vector<std::string>(p2.begin(), p2.begin() + 3),
            (std::vector<std::string>{"HEADER", "COLUMNS", "i1"}));
  EXPECT_EQ(p2.back(), "i12");
  EXPECT_EQ(std::vector<std::string>(p3.begin(), p3.begin() + 3),
            (std::vector<std::string>{"HEADER", "COLUMNS", "i13"}));
  EXPECT_EQ(p3.back(), "i24");
  // The limit is the page's 192 less the bottom margin of 12. Pages 2 and 3 are full and reach it
  // exactly, so an equal value has to pass.
  for (const LaidOutPage& p : laid_out.pages) EXPECT_LE(p.bottom, 180.0);
}

TEST(Pagination, LaysOutOnceSoCopiesPrintTheSamePages) {
  Report report("T", SmallPage(), kTen,
                {{.name = "b", .auto_size = true, .controls = {Memo("m", Placement::Top, 12)}}});
  int layouts = 0;
  report.before_layout = [&](Report& r) {
    ++layouts;
    r.SetBottomMargin(2);
  };
  report.AddLine("m", "first");
  const LaidOutReport* first = &report.Prepare(FixedPitchMeasurer{});
  report.AddLine("m", "added later");
  // The same address means that the stored layout came back. The line added in between stays out
  // of the pages, so a later copy cannot differ from the first.
  EXPECT_EQ(&report.Prepare(FixedPitchMeasurer{}), first);
  EXPECT_EQ(Texts(first->pages[0]), std::vector<std::string>{"first"});
  EXPECT_EQ(layouts, 1);
  EXPECT_EQ(report.page().bottom, 2);
}

TEST(ReportOperations, SetTextSplitsAtLineBreaksAndEmptyTextGivesNoLines) {
  Report report("T", SmallPage(), kTen,
                {{.name = "b", .controls = {Memo("m", Placement::Top, 12, {"placeholder"})}}});
  // All three kinds of break in one text, with CR LF counted as one. The final break ends line d
  // and opens no empty fifth line.
  report.SetText("m", "a\r\nb\nc\rd\r\n");
  EXPECT_EQ(report.Lines("m"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(report.Text("m"), "a\r\nb\r\nc\r\nd");
  report.SetText("m", "");
  EXPECT_TRUE(report.Lines("m").empty());
  report.SetCaption("m", "x");
  EXPECT_EQ(report.Text("m"), "x");
  EXPECT_THROW(report.AddLine("missing", "x"), std::logic_error);
  // Inside one added line every break starts a printed line, a final one included.
  EXPECT_EQ(PrintedParts("12,00\r\r"), (std::vector<std::string>{"12,00", "", ""}));
  EXPECT_EQ(PrintedParts("a\r\nb"), (std::vector<std::string>{"a", "b"}));
  // Empty input gives one empty part here, whereas SetText with an empty string leaves the memo
  // with no lines.
  EXPECT_EQ(PrintedParts(""), std::vector<std::string>{""});
}

// An item memo beside a closing dotted rule at the band's bottom, as the counter ticket has:
// however many lines the memo grows to, the rule stays below its last line; a memo whose text
// does not reach the rule keeps the designed band.
TEST(BandLayout, TextThatGrowsPushesTheClosingRuleBelowIt) {
  // The text ends at 2 + 12 per line: 14, 38 and 74. The designed rule takes 31 to 37, so the
  // first count ends above it and the other two run past it.
  for (const size_t lines : {1u, 3u, 6u}) {
    SCOPED_TRACE(lines);
    // A height of 35 from y 2 reaches the band's designed foot at 37, so the memo's box overlaps
    // the rule. The rule's place has to follow the printed text, not the box.
    Control items = Memo("items", Placement::None, 35);
    items.y = 2;
    Report report("T", SmallPage(), kTen,
                  {{.name = "b",
                    .height = 37,
                    .auto_size = true,
                    .controls = {items,
                                 {.name = "rule",
                                  .kind = ControlKind::Line,
                                  .placement = Placement::Bottom,
                                  .width = 100,
                                  .height = 6,
                                  .pen = Pen::Dot}}}});
    for (size_t i = 0; i < lines; ++i) report.AddLine("items", "1.234,50");
    const LaidOutReport& laid_out = report.Prepare(FixedPitchMeasurer{});
    // Starting at -1 makes the check below fail if the page holds no rule at all.
    double text_bottom = 0, rule = -1;
    for (const Item& item : laid_out.pages[0].items) {
      if (const auto* t = std::get_if<TextItem>(&item))
        text_bottom = std::max(text_bottom, t->y + t->height);
      if (const auto* r = std::get_if<RuleItem>(&item)) rule = r->y1;
    }
    EXPECT_GE(rule, text_bottom + 2) << Describe(laid_out);
    // One line of 12 from y 2 ends above the rule the designed 37 place at 34: it stays there.
    if (lines == 1) {
      EXPECT_DOUBLE_EQ(rule, 34);
    }
  }
}

}  // namespace
}  // namespace report
