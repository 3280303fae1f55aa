// Lays out and renders to PDF a 40-line ticket, as each printed ticket is; fonts are set up
// once per process.
#include <benchmark/benchmark.h>

#include "report/pango_text.h"
#include "report/render.h"
#include "report/report.h"

namespace {

report::Report FortyLineTicket() {
  using namespace report;
  Report ticket("TR_BENCH", {}, {"Arial", -11},
                {{.name = "head",
                  .kind = BandKind::ColumnHeader,
                  .auto_size = true,
                  .controls = {{.name = "title",
                                .kind = ControlKind::Memo,
                                .placement = Placement::Top,
                                .height = 32,
                                .font = Font{"Arial", -27, true},
                                .align = HAlign::Center},
                               {.name = "stamp",
                                .kind = ControlKind::Label,
                                .placement = Placement::Top,
                                .height = 18,
                                .font = Font{"Arial", -11, true},
                                .align = HAlign::Center,
                                .borders = Sides::TopBottom()}}},
                 {.name = "items",
                  .auto_size = true,
                  .borders = {.bottom = true},
                  .controls = {{.name = "lines",
                                .kind = ControlKind::Memo,
                                .width = 220,
                                .height = 35,
                                .font = Font{"Courier New", -12, true}},
                               {.name = "values",
                                .kind = ControlKind::Memo,
                                .x = 225,
                                .width = 57,
                                .height = 16,
                                .font = Font{"Courier New", -12, true}}}},
                 {.name = "footer",
                  .auto_size = true,
                  .controls = {{.name = "site",
                                .kind = ControlKind::Memo,
                                .placement = Placement::Bottom,
                                .height = 35,
                                .font = Font{"Arial", -8},
                                .align = HAlign::Center,
                                .lines = {"Desenvolvido por:", "Zandova Sistemas (11) 4000-0000"}},
                               {.name = "feed",
                                .kind = ControlKind::Panel,
                                .placement = Placement::Bottom,
                                .height = 27,
                                .opaque = true}}}});
  ticket.SetText("title", "DELIVERY");
  ticket.SetCaption("stamp", "09/03/2024 - 14:05:07 - Maria");
  for (int i = 1; i <= 40; ++i) {
    ticket.AddLine("lines", "2  X-Burguer especial com bacon " + std::to_string(i));
    ticket.AddLine("values", "1.234,50");
  }
  return ticket;
}

void BM_LayOutAndRenderFortyLineTicketToPdf(benchmark::State& state) {
  const report::PangoText text;
  for (auto _ : state) {
    report::Report ticket = FortyLineTicket();
    std::string pdf = report::RenderPdf(ticket.Prepare(text), text);
    benchmark::DoNotOptimize(pdf);
  }
}
BENCHMARK(BM_LayOutAndRenderFortyLineTicketToPdf)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void BM_LayOutFortyLineTicket(benchmark::State& state) {
  const report::PangoText text;
  for (auto _ : state) {
    report::Report ticket = FortyLineTicket();
    benchmark::DoNotOptimize(ticket.Prepare(text));
  }
}
BENCHMARK(BM_LayOutFortyLineTicket)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void BM_RenderLaidOutTicketToPdf(benchmark::State& state) {
  const report::PangoText text;
  report::Report ticket = FortyLineTicket();
  const report::LaidOutReport& laid_out = ticket.Prepare(text);
  for (auto _ : state) {
    std::string pdf = report::RenderPdf(laid_out, text);
    benchmark::DoNotOptimize(pdf);
  }
}
BENCHMARK(BM_RenderLaidOutTicketToPdf)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A memo of 100,000 characters, as a hostile or mistaken request may send: its lines are
// broken in time that grows with the text, not with its square.
void BM_LayOutHundredThousandCharacterMemo(benchmark::State& state) {
  using namespace report;
  const PangoText text;
  std::string memo;
  const char* kWords[] = {"bacon ", "sem cebola ", "queijo-extra ", "maionese verde "};
  for (size_t i = 0; memo.size() < 100'000; ++i) memo += kWords[i % std::size(kWords)];
  memo.resize(100'000);
  if (state.range(0) == 1) memo.assign(100'000, 'a');  // one word, broken between characters
  for (auto _ : state) {
    Report ticket("TR_BENCH", {}, {"Arial", -11},
                  {{.name = "obs",
                    .auto_size = true,
                    .controls = {{.name = "m",
                                  .kind = ControlKind::Memo,
                                  .placement = Placement::Top,
                                  .height = 17,
                                  .font = Font{"Arial", -15}}}}});
    ticket.SetText("m", memo);
    benchmark::DoNotOptimize(ticket.Prepare(text));
  }
}
BENCHMARK(BM_LayOutHundredThousandCharacterMemo)
    ->ArgName("one_word")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The same ticket for a receipt printer without a driver: 576 dots, one bit per dot, raster
// bands, feed and cut.
void BM_RenderLaidOutTicketToEscPos(benchmark::State& state) {
  const report::PangoText text;
  report::Report ticket = FortyLineTicket();
  const report::LaidOutReport& laid_out = ticket.Prepare(text);
  for (auto _ : state) {
    std::string escpos = report::RenderEscPos(laid_out, text);
    benchmark::DoNotOptimize(escpos);
  }
}
BENCHMARK(BM_RenderLaidOutTicketToEscPos)->Unit(benchmark::kMillisecond);

void BM_LayOutAndRenderFortyLineTicketToEscPos(benchmark::State& state) {
  const report::PangoText text;
  for (auto _ : state) {
    report::Report ticket = FortyLineTicket();
    std::string escpos = report::RenderEscPos(ticket.Prepare(text), text);
    benchmark::DoNotOptimize(escpos);
  }
}
BENCHMARK(BM_LayOutAndRenderFortyLineTicketToEscPos)->Unit(benchmark::kMillisecond);

}  // namespace
