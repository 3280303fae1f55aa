// Each ticket route printed through the real CUPS server onto the cups-pdf queues of
// scripts/cups-setup.sh, then read back from the PDF.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "report/cups_printer.h"
#include "report/printed_pdfs.h"
#include "report/render.h"
#include "test_support/front_end_route.h"
#include "tickets/ticket_route.h"
#include "tickets/ticket_table.h"

namespace tickets {
namespace {

using namespace report::testing;

std::string DataFile(const std::string& name) {
  std::ifstream in(std::string(ZANDOVA_TEST_DATA_DIR) + "/tickets/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sample body with its printer, copies and a marker that finds this run's PDFs.
std::string Body(std::string body, const std::string& printer, const std::string& marker) {
  auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = body.find(from);
    if (at == std::string::npos) throw std::logic_error("sample lacks " + from);
    body.replace(at, from.size(), to);
  };
  replace(R"("Cozinha")", "\"" + printer + "\"");
  replace(R"("copias": 1)", R"("copias": 2)");
  replace(R"("Maria Aparecida")", "\"" + marker + "\"");
  return body;
}

struct RouteCase {
  std::string route;
  std::string sample;
  std::string title;
  std::vector<std::string> printed;  // texts the ticket must show
};

TEST(TicketPrint, EachRoutePrintsItsTicketOnTheNamedQueue) {
  const RouteCase cases[] = {
      {"/pedido",
       "pedido.json",
       "TR_0001",
       {"DELIVERY", "Mesa 12 - João", "Açaí 500 ml", "Desenvolvido por:"}},
      {"/pedido/balcao",
       "balcao.json",
       "TR_0002",
       {"BALCÃO", "1042 João da Silva", "VL TOTAL R$", "TOTAL R$", "187,40", "Troco R$", "12,60",
        "Parcela n°:1", "ASSINATURA:", "Desenvolvido por:"}},
  };
  report::CupsPrinter cups;
  platform::SystemClock clock;
  Printing printing(cups, clock);
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.route);
    const std::string marker = UniqueTitle("at").substr(0, 10);
    const std::string body = Body(DataFile(c.sample), "balcao", marker);
    const auto answer =
        test_support::AsFrontEndRoute(c.route, TicketRoute(printing, *FindTicket(c.route)))(body);
    ASSERT_EQ(answer.status, 201) << answer.body;
    EXPECT_EQ(answer.body, "");
    const auto pdfs = WaitForPdfsWith("Balcao", c.title, marker, 2);
    ASSERT_EQ(pdfs.size(), 2u);
    // As long as the ticket, so that a roll is cut where it ends rather than 400 mm down.
    const Ticket ticket = *FindTicket(c.route);
    auto filled = ticket.create();
    FillTicket(*filled, ticket, *json::ParseJSONValue(body),
               FillContext{clock, platform::Regional::Current()});
    const double length = report::LongestPaperMm(filled->Prepare(printing.text()));
    const auto [w, h] = PdfPageSizeMm(pdfs[0]);
    EXPECT_NEAR(w, 80, 0.5);
    EXPECT_NEAR(h, length, 0.5);
    const std::string text = PdfText(pdfs[0]);
    for (const std::string& expected : c.printed) {
      EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in\n" << text;
    }
  }
}

}  // namespace
}  // namespace tickets
