// Tickets on a receipt printer without a driver: a raw CUPS queue (on a print server of the
// test's own) whose device is a socket the test listens on, as a network thermal printer.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "report/command.h"
#include "report/cups_printer.h"
#include "report/escpos_decode.h"
#include "report/money_on_dots.h"
#include "report/render.h"
#include "test_support/front_end_route.h"
#include "test_support/private_cups.h"
#include "test_support/raw_listener.h"
#include "test_support/temp_dir.h"
#include "tickets/ticket_fixture.h"
#include "tickets/ticket_route.h"
#include "tickets/ticket_table.h"

namespace tickets {
namespace {

using report::testing::DecodeEscPos;

std::string Sample(const std::string& name, const std::string& printer, int copies) {
  std::ifstream in(std::string(ZANDOVA_TEST_DATA_DIR) + "/tickets/" + name);
  std::stringstream text;
  text << in.rdbuf();
  std::string body =
      std::regex_replace(text.str(), std::regex(R"("nome":\s*"[A-Za-z]+",\s*"copias":\s*1)"),
                         "\"nome\": \"" + printer + "\", \"copias\": " + std::to_string(copies));
  if (body == text.str()) throw std::logic_error("sample without its printer: " + name);
  return body;
}

std::string WithMargins(const std::string& body, int left, int right) {
  const std::regex margins(R"("margemDir":\s*\d+,\s*"margemEsq":\s*\d+)");
  if (!std::regex_search(body, margins)) throw std::logic_error("sample without its margins");
  return std::regex_replace(
      body, margins,
      "\"margemDir\": " + std::to_string(right) + ", \"margemEsq\": " + std::to_string(left));
}

class EscPosPrint : public ::testing::Test {
 protected:
  EscPosPrint() : cups_(dir_.path()), printing_(backend_, testing::NineMarch()) {
    // libcups keeps its server per thread: this test's requests go to the private one.
    cupsSetServer(cups_.socket().c_str());
    // A printer that fails mid-job loses that job, and the queue goes on with the next.
    const auto added = cups_.Admin(
        "lpadmin", "-p Termica -E -v " + printer_.uri() + " -o printer-error-policy=abort-job");
    EXPECT_EQ(added.status, 0) << added.output;
  }
  ~EscPosPrint() override { cupsSetServer(nullptr); }

  // The ticket printed as a ticket route prints it; the three answer alike.
  platform::Answer Print(const Ticket& ticket, const std::string& body) {
    return test_support::AsFrontEndRoute(platform::kOrderRoute,
                                         TicketRoute(printing_, ticket))(body);
  }

  // The ticket filled from the body, as the route fills it.
  std::unique_ptr<report::Report> Filled(const Ticket& ticket, const std::string& body) {
    auto filled = ticket.create();
    FillTicket(*filled, ticket, *json::ParseJSONValue(body),
               FillContext{printing_.clock(), platform::Regional::Current()});
    return filled;
  }

  // The preview of the same ticket laid out to the printer's width, as its dots, the pages one
  // under the other.
  report::Bitmap Preview(const Ticket& ticket, const std::string& body, int dots) {
    auto filled = Filled(ticket, body);
    const report::PangoText& text = printing_.text();
    const auto laid_out = report::LayOutToWidth(*filled, text, report::DotsToMm(dots));
    report::Bitmap preview;
    preview.width = dots;
    for (const report::Bitmap& page : report::RenderBitmaps(laid_out, text, dots)) {
      preview.height += page.height;
      preview.bits.insert(preview.bits.end(), page.bits.begin(), page.bits.end());
    }
    return preview;
  }

  test_support::TempDir dir_;
  test_support::RawListener printer_;
  test_support::PrivateCups cups_;
  report::CupsPrinter backend_;
  Printing printing_;
};

TEST_F(EscPosPrint, EachTicketArrivesAsRasterWithACutPerCopyMatchingItsPreview) {
  const std::pair<const char*, const char*> cases[] = {{"/pedido", "pedido.json"},
                                                       {"/pedido/balcao", "balcao.json"},
                                                       {"/pedido/entregador", "entregador.json"}};
  size_t jobs = 0;
  for (const auto& [route, sample] : cases) {
    SCOPED_TRACE(route);
    const Ticket ticket = *FindTicket(route);
    const std::string body = Sample(sample, "Termica", 3);
    const platform::Answer answer = Print(ticket, body);
    ASSERT_EQ(answer.status, 201) << answer.body;
    const auto received = printer_.WaitForJobs(jobs + 3);
    ASSERT_EQ(received.size(), jobs + 3);
    const report::Bitmap preview = Preview(ticket, body, 576);
    for (size_t copy = jobs; copy < jobs + 3; ++copy) {
      const auto decoded = DecodeEscPos(received[copy]);
      EXPECT_TRUE(decoded.initialised);
      EXPECT_EQ(decoded.error, "");
      EXPECT_EQ(decoded.image.width, 576);
      for (int rows : decoded.bands) EXPECT_LE(rows, 255);
      EXPECT_EQ(decoded.feeds, 1);
      EXPECT_EQ(decoded.cuts, std::vector<report::Cut>{report::Cut::Partial});
      EXPECT_TRUE(decoded.ends_with_cut);
      EXPECT_LE(report::testing::DifferentDots(decoded.image, preview), 16u);
      EXPECT_EQ(received[copy], received[jobs]);  // every copy the same
    }
    jobs += 3;
  }
}

TEST_F(EscPosPrint, WidthAndCutComeFromTheQueue) {
  cups_.Admin("lpadmin", "-p Termica -o zandova-dots-default=384 -o zandova-cut-default=full");
  const Ticket ticket = *FindTicket("/pedido");
  const std::string body = Sample("pedido.json", "Termica", 1);
  ASSERT_EQ(Print(ticket, body).status, 201);
  const auto decoded = DecodeEscPos(printer_.WaitForJobs(1).at(0));
  EXPECT_EQ(decoded.image.width, 384);
  EXPECT_EQ(decoded.cuts, std::vector<report::Cut>{report::Cut::Full});
  EXPECT_LE(report::testing::DifferentDots(decoded.image, Preview(ticket, body, 384)), 16u);

  cups_.Admin("lpadmin", "-p Termica -o zandova-dots-default=300");
  const platform::Answer refused = Print(ticket, body);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body,
            R"j({"erro":"Opção zandova-dots da impressora inválida: 300 (576, 512 ou 384)"})j");
}

// 80 mm printers print 72 mm (576 dots), some 64 mm (512), 58 mm ones 48 mm (384): the whole
// ticket reaches each, whatever margins the front end sends, with every amount of the page laid
// out on 80 mm paper, and as the preview at that width shows it.
TEST_F(EscPosPrint, EveryTicketPrintsWholeOnEveryWidthWithAnyMargins) {
  const std::pair<const char*, const char*> tickets[] = {{"/pedido", "pedido.json"},
                                                         {"/pedido/balcao", "balcao.json"},
                                                         {"/pedido/entregador", "entregador.json"},
                                                         {"/pedido/nfce", "venda.json"}};
  const std::pair<int, int> margins[] = {{0, 0}, {2, 2}, {10, 3}, {0, 20}};
  size_t jobs = 0;
  for (const int dots : report::kEscPosDots) {
    cups_.Admin("lpadmin", "-p Termica -o zandova-dots-default=" + std::to_string(dots));
    for (const auto& [route, sample] : tickets) {
      for (const auto& [left, right] : margins) {
        SCOPED_TRACE(std::string(route) + " on " + std::to_string(dots) + " dots, margins " +
                     std::to_string(left) + "/" + std::to_string(right));
        const Ticket ticket = *FindTicket(route);
        const std::string body = WithMargins(Sample(sample, "Termica", 1), left, right);
        ASSERT_EQ(Print(ticket, body).status, 201);
        const auto received = printer_.WaitForJobs(++jobs);
        ASSERT_EQ(received.size(), jobs);
        const auto decoded = DecodeEscPos(received.back());
        EXPECT_EQ(decoded.error, "");
        ASSERT_EQ(decoded.image.width, dots);

        const report::PangoText& text = printing_.text();
        auto on_paper = Filled(ticket, body);
        const auto paper_values = report::testing::MoneyValues(on_paper->Prepare(text));
        // The kitchen's order ticket carries no prices.
        EXPECT_EQ(paper_values.empty(), std::string_view(route) == "/pedido");
        auto filled = Filled(ticket, body);
        const report::LaidOutReport laid_out =
            report::LayOutToWidth(*filled, text, report::DotsToMm(dots));
        EXPECT_EQ(report::testing::MoneyValues(laid_out), paper_values);
        EXPECT_EQ(report::testing::MoneyLinesNotPrintedWhole(laid_out, dots, decoded.image),
                  std::vector<std::string>{});
        EXPECT_LE(report::testing::DifferentDots(decoded.image, Preview(ticket, body, dots)), 16u);
      }
    }
  }
}

TEST_F(EscPosPrint, PrinterClosingMidJobIsAPrintingFailureAndTheNextOrderPrints) {
  const Ticket ticket = *FindTicket("/pedido");
  const std::string body = Sample("pedido.json", "Termica", 1);
  printer_.CloseNextAfter(1000);
  const platform::Answer failed = Print(ticket, body);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.rfind(R"({"erro":"Falha ao imprimir em Termica: )", 0), 0u) << failed.body;
  EXPECT_TRUE(printer_.jobs().empty());

  EXPECT_EQ(Print(ticket, body).status, 201);
  const auto received = printer_.WaitForJobs(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(DecodeEscPos(received[0]).ends_with_cut);
}

}  // namespace
}  // namespace tickets
