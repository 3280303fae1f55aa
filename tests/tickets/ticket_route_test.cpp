// The ticket handler frame on a one-memo ticket: answers, copies, margins, printer selection.
#include "tickets/ticket_route.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>
#include <vector>

#include "report/cups_printer.h"
#include "report/printed_pdfs.h"
#include "report/recording_printer.h"
#include "test_support/front_end_route.h"

namespace tickets {
namespace {

using report::testing::PdfPageSizeMm;
using report::testing::RunCommand;
using report::testing::WaitForPdfs;

// A one-memo ticket filled from the member "texto"; it notes the margins it was filled with.
struct TestTicket {
  std::string name = "T_TESTE";
  double left = -1, right = -1;

  Ticket Make() {
    return {[this] {
              return std::make_unique<report::Report>(
                  name, report::PageSetup{}, report::Font{},
                  std::vector<report::Band>{{.name = "b",
                                             .auto_size = true,
                                             .controls = {{.name = "m",
                                                           .kind = report::ControlKind::Memo,
                                                           .placement = report::Placement::Top,
                                                           .height = 14,
                                                           .lines = {"placeholder"}}}}});
            },
            [this](report::Report& r, const json::Value& doc, const FillContext&) {
              left = r.page().left, right = r.page().right;
              r.SetText("m", json::GetValue<std::string>(doc, "texto"));
            }};
  }
};

// A ticket's work as the order route runs it; the three ticket routes answer alike.
RouteWork AsOrderRoute(RouteWork work) {
  return test_support::AsFrontEndRoute(platform::kOrderRoute, std::move(work));
}

std::string Body(std::string_view imp, std::string_view rest = R"(,"texto":"Pedido 12")") {
  return "{\"imp\":{" + std::string(imp) + "}" + std::string(rest) + "}";
}

TEST(TicketRoute, AnswersAndPrintsAsTheFrameSays) {
  struct Case {
    std::string body;
    platform::Answer answer;
    size_t jobs;
  };
  const std::string ok = R"("nome":"Balcao","copias":3,"margemDir":4,"margemEsq":5)";
  const Case cases[] = {
      {Body(ok), {201, ""}, 3},
      {Body(R"("nome":"Balcao","copias":0,"margemDir":4,"margemEsq":5)"), {201, ""}, 0},
      {Body(R"("nome":"Balcao","copias":-2,"margemDir":4,"margemEsq":5)"), {201, ""}, 0},
      {Body(R"("nome":"Balcao","copias":20,"margemDir":4,"margemEsq":5)"), {201, ""}, 20},
      {Body(R"("nome":"Balcao","copias":2147483647,"margemDir":4,"margemEsq":5)"),
       {500, R"({"erro":"Número de cópias acima do limite de 20: 2147483647"})"},
       0},
      {Body(R"("nome":"Balcao","copias":1,"margemDir":1000000,"margemEsq":5)"),
       {500, R"({"erro":"Margem de impressão fora do papel: 1e+06 mm"})"},
       0},
      {Body(R"("nome":"Balcao","copias":1,"margemDir":4)"),
       {500, R"({"erro":"Value 'margemEsq' not found"})"},
       0},
      {Body(R"("copias":1,"margemDir":4,"margemEsq":5)"),
       {500, R"({"erro":"Value 'nome' not found"})"},
       0},
      {Body(ok, ""), {500, R"({"erro":"Value 'texto' not found"})"}, 0},
      {R"({"texto":"x"})", {500, R"({"erro":"Value 'imp' not found"})"}, 0},
      {R"([{"imp":{}}])", {500, R"({"erro":"Invalid class typecast"})"}, 0},
      {"isto nao e JSON", {200, ""}, 0},
      {"", {200, ""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    report::RecordingPrinter printer;
    platform::SystemClock clock;
    Printing printing(printer, clock);
    TestTicket ticket;
    const platform::Answer answer = AsOrderRoute(TicketRoute(printing, ticket.Make()))(c.body);
    EXPECT_EQ(answer.status, c.answer.status);
    EXPECT_EQ(answer.body, c.answer.body);
    const auto jobs = printer.jobs();
    ASSERT_EQ(jobs.size(), c.jobs);
    for (const auto& job : jobs) {
      EXPECT_EQ(job.destination, "Balcao");
      EXPECT_EQ(job.job.pdf, jobs[0].job.pdf);  // every copy the same pages
      EXPECT_EQ(job.job.paper_width, 80);
      // The paper the ticket takes, not the 400 mm of a whole page: a roll is cut there.
      EXPECT_EQ(job.job.paper_height, jobs[0].job.paper_height);
      EXPECT_LT(job.job.paper_height, 400);
    }
    if (c.jobs > 0) {
      EXPECT_EQ(ticket.left, 5);
      EXPECT_EQ(ticket.right, 4);
    }
  }
}

TEST(TicketRoute, UnknownPrinterPrintsOnTheOneSelectedBefore) {
  report::RecordingPrinter printer({"Cozinha", "Balcao"}, "Cozinha");
  platform::SystemClock clock;
  Printing printing(printer, clock);
  TestTicket ticket;
  auto route = AsOrderRoute(TicketRoute(printing, ticket.Make()));
  EXPECT_EQ(route(Body(R"("nome":"balcao on X","copias":1,"margemDir":2,"margemEsq":2)")).status,
            201);
  EXPECT_EQ(route(Body(R"("nome":"Impressora 9","copias":1,"margemDir":2,"margemEsq":2)")).status,
            201);
  const auto jobs = printer.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].destination, "Balcao");
}

TEST(TicketRoute, ConcurrentRequestsEachPrintTheirOwnTicketOnTheirOwnPrinter) {
  report::RecordingPrinter printer({"Cozinha", "Balcao"}, "Cozinha");
  platform::SystemClock clock;
  Printing printing(printer, clock);
  TestTicket ticket;
  auto route = AsOrderRoute(TicketRoute(printing, ticket.Make()));
  auto requests = [&](const std::string& name) {
    for (int i = 0; i < 25; ++i) {
      const auto answer =
          route(Body(R"("nome":")" + name + R"(","copias":2,"margemDir":2,"margemEsq":2)",
                     R"(,"texto":")" + name + R"(")"));
      EXPECT_EQ(answer.status, 201) << answer.body;
    }
  };
  std::thread kitchen(requests, "Cozinha");
  std::thread counter(requests, "Balcao");
  kitchen.join();
  counter.join();
  const auto jobs = printer.jobs();
  ASSERT_EQ(jobs.size(), 100u);
  // The two printers print side by side, so their jobs interleave; on each printer a ticket's
  // copies come together.
  std::map<std::string, std::vector<std::string>> jobs_by_printer;
  for (const auto& job : jobs) jobs_by_printer[job.destination].push_back(job.job.pdf);
  std::map<std::string, std::set<std::string>> pdfs_by_printer;
  for (const auto& [destination, pdfs] : jobs_by_printer) {
    ASSERT_EQ(pdfs.size(), 50u) << destination;
    for (size_t i = 0; i < pdfs.size(); i += 2) {
      EXPECT_EQ(pdfs[i], pdfs[i + 1]) << destination << " job " << i;
      pdfs_by_printer[destination].insert(pdfs[i]);
    }
  }
  // No ticket meant for one printer went to the other.
  ASSERT_EQ(pdfs_by_printer.size(), 2u);
  for (const std::string& pdf : pdfs_by_printer["Cozinha"]) {
    EXPECT_FALSE(pdfs_by_printer["Balcao"].contains(pdf));
  }
}

// Through the real CUPS server and the cups-pdf queues of scripts/cups-setup.sh.
TEST(TicketRouteOnCups, PrintsEachCopyAsAJobOfEightyByFourHundred) {
  report::CupsPrinter cups;
  platform::SystemClock clock;
  Printing printing(cups, clock);
  TestTicket ticket;
  ticket.name = report::testing::UniqueTitle("frame");
  const platform::Answer answer = TicketRoute(
      printing, ticket.Make())(Body(R"("nome":"CAIXA","copias":3,"margemDir":2,"margemEsq":2)",
                                    R"(,"texto":"Ticket de teste\r\nSegunda linha")"));
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "");

  const auto pdfs = WaitForPdfs("Caixa", ticket.name, 3);
  ASSERT_EQ(pdfs.size(), 3u);
  for (const auto& pdf : pdfs) {
    const auto [w, h] = PdfPageSizeMm(pdf);
    EXPECT_NEAR(w, 80, 0.5);
    EXPECT_LT(h, 100);  // two lines of text: a short page, not 400 mm of paper
    EXPECT_GT(h, 10);
    const std::string text = RunCommand("pdftotext -layout '" + pdf.string() + "' -").output;
    EXPECT_NE(text.find("Ticket de teste"), std::string::npos) << text;
    EXPECT_NE(text.find("Segunda linha"), std::string::npos) << text;
    EXPECT_EQ(text.find("placeholder"), std::string::npos) << text;
  }
}

TEST(TicketRouteOnCups, UnknownPrinterPrintsOnThePrinterSelectedBefore) {
  report::CupsPrinter cups;
  platform::SystemClock clock;
  Printing printing(cups, clock);
  TestTicket ticket;
  ticket.name = report::testing::UniqueTitle("keep");
  auto route = AsOrderRoute(TicketRoute(printing, ticket.Make()));
  EXPECT_EQ(route(Body(R"("nome":"caixa","copias":1,"margemDir":2,"margemEsq":2)")).status, 201);
  EXPECT_EQ(route(Body(R"("nome":"Nao Instalada","copias":1,"margemDir":2,"margemEsq":2)")).status,
            201);
  EXPECT_EQ(WaitForPdfs("Caixa", ticket.name, 2).size(), 2u);
}

TEST(TicketRouteOnCups, PrintServiceDownAnswersAClearError) {
  report::CupsPrinter cups;
  platform::SystemClock clock;
  Printing printing(cups, clock);
  TestTicket ticket;
  platform::Answer answer;
  // libcups keeps its server per thread: this request talks to a socket nobody serves.
  std::thread([&] {
    cupsSetServer("/nonexistent/zandova-cups.sock");
    answer = AsOrderRoute(TicketRoute(printing, ticket.Make()))(
        Body(R"("nome":"Cozinha","copias":1,"margemDir":2,"margemEsq":2)"));
  }).join();
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body.rfind(R"({"erro":"Serviço de impressão (CUPS) indisponível: )", 0), 0u)
      << answer.body;
}

}  // namespace
}  // namespace tickets
