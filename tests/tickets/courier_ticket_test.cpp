#include "tickets/courier_ticket.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "report/cups_printer.h"
#include "report/layout.h"
#include "report/pango_text.h"
#include "report/printed_pdfs.h"
#include "test_support/front_end_route.h"
#include "tickets/counter_ticket.h"
#include "tickets/preview.h"
#include "tickets/ticket_fixture.h"
#include "tickets/ticket_route.h"
#include "tickets/ticket_table.h"

namespace tickets {
namespace {

using Lines = std::vector<std::string>;
using testing::Fill;

std::string Spaces(size_t n) { return std::string(n, ' '); }

// A courier document with its lists replaced; the rest is a small valid order.
struct Doc {
  std::string produtos = "[]";
  std::string bebidas = "[]";
  std::string doces = "[]";
  std::string entregador = "Levar troco para 50";
  std::string tail = R"(,"doces":)";  // the member doces and its value, or anything else

  std::string Text() const {
    return R"({"imp":{"nome":"Balcao","copias":1,"margemDir":6,"margemEsq":2},)"
           R"("cliente":{"codigo":"7","nome":"Ana","endereco":"Rua A, 1","bairro":"Centro",)"
           R"("cidade":"Santos","cpfCnpj":"","fone":"","celular":"9999","complemento":"",)"
           R"("obs":""},"telefoneEmpresa":"(13) 3333-0000",)"
           R"("pagamento":{"total":"45","troco":"5","items":[{"Entrega":5}],)"
           R"("formaPagamento":[{"forma":"Dinheiro","valor":"50"}],"titularConta":"",)"
           R"("parcelas":[]},"observ":"","tipoPedido":"DELIVERY","informacaoPedido":"20:45",)"
           R"("atendente":"Maria Aparecida","informacaoEntregador":")" +
           entregador + R"(","produtos":)" + produtos + R"(,"bebidas":)" + bebidas + tail + doces +
           "}";
  }
};

testing::Filled FillDoc(const Doc& doc) {
  testing::Filled filled = Fill(CourierTicket(), doc.Text());
  EXPECT_EQ(filled.error, "");
  return filled;
}

std::string Product(std::string quantidade, std::string nome, std::string vlr_unit,
                    std::string valor, std::string extras = R"("retira":[],"adicional":[])",
                    std::string flg = "N") {
  return R"({"quantidade":")" + quantidade + R"(","nomeProduto":")" + nome + R"(","vlrUnit":)" +
         vlr_unit + R"(,"valor":)" + valor + "," + extras + R"(,"flgLinha":")" + flg + "\"}";
}

TEST(CourierText, PricesEndInColumn32OrStandOneSpaceAway) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"1 Suco", "5,00", "1 Suco" + Spaces(22) + "5,00"},
      {"1 Nome de 27 caracteres xxx", "5,00", "1 Nome de 27 caracteres xxx 5,00"},
      {"1 Nome de 28 caracteres xxxx", "5,00", "1 Nome de 28 caracteres xxxx 5,00"},
      {"1 Nome de 29 caracteres xxxxx", "5,00", "1 Nome de 29 caracteres xxxxx 5,00"},
      // Exactly 32 together: still one space, so the name never runs into the price.
      {"2 Batata frita grande", "19,90 39,80", "2 Batata frita grande 19,90 39,80"},
      {"1 Açaí", "5,00", "1 Açaí" + Spaces(22) + "5,00"},  // counted in characters, not bytes
  };
  for (const auto& [before, prices, line] : cases) {
    SCOPED_TRACE(before);
    EXPECT_EQ(JoinPadded(before, prices), line);
  }
}

TEST(CourierItems, OneColumnJoinedAndPaddedTo32) {
  struct Case {
    std::string what;
    std::string produtos;
    Lines lines;
  };
  const Case cases[] = {
      {"23-character name fits on one line",
       "[" + Product("1", "Hamburguer artesanal 23", "0", "\"32,9\"") + "]",
       {"1 Hamburguer artesanal 23  32,90", ""}},
      {"24-character name breaks after 23",
       "[" + Product("1", "Hamburguer artesanal 24X", "0", "32.9") + "]",
       {"1 Hamburguer artesanal 24", "X" + Spaces(26) + "32,90", ""}},
      {"unit price as a text",
       "[" + Product("2", "Suco", "\"12\"", "24") + "]",
       {"2 Suco" + Spaces(15) + "12,00 24,00", ""}},
      {"0.00 is not the text 0",
       "[" + Product("1", "Agua", "0.00", "3") + "]",
       {"1 Agua" + Spaces(17) + "0,00 3,00", ""}},
      {"too long: one space, no padding",
       "[" + Product("10", "Pizza calabresa grande", "1234.5", "2469") + "]",
       {"10 Pizza calabresa grande 1.234,50 2.469,00", ""}},
      {"removals, add-ons, separator only between items",
       "[" +
           Product("1", "Lanche", "0", "20",
                   R"("retira":[{"nomeComposicao":"Molho especial picante da casa"},)"
                   R"({"nomeComposicao":"cebola"}],"adicional":[{"nomeAdicional":"ovo frito",)"
                   R"("valor":3},{"nomeAdicional":"bacon extra crocante especial","valor":4.5}])",
                   "S") +
           "," + Product("1", "Suco", "0", "5", R"("retira":[],"adicional":[])", "S") + "]",
       {"1 Lanche" + Spaces(19) + "20,00", "   Molho especial pican", "   TE DA CASA", "   cebola",
        "   OVO FRITO" + Spaces(16) + "3,00", "   BACON EXTRA CROCANTE",
        "    ESPECIAL" + Spaces(16) + "4,50", std::string(32, '-'), "",
        "1 Suco" + Spaces(22) + "5,00", ""}},
      {"empty list", "[]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc doc;
    doc.produtos = c.produtos;
    const auto filled = FillDoc(doc);
    EXPECT_EQ(filled.ticket->Lines("mLinhaItem"), c.lines);
  }
}

std::string Drink(std::string quantidade, std::string nome, std::string obs, std::string extras,
                  std::string flg = "N") {
  return R"({"quantidade":")" + quantidade + R"(","nomeProduto":")" + nome +
         R"(","valor":"6","obs":")" + obs + "\"," + extras + R"(,"flgLinha":")" + flg + "\"}";
}
constexpr const char* kNoExtras = R"("adicional":[],"retira":[])";

TEST(CourierSections, DrinksAndSweetsKeepValuesLevelWithTheirNames) {
  struct Case {
    std::string what;
    std::string bebidas;
    std::string doces;
    Lines drink_names, drink_values, sweet_names, sweet_values;
  };
  const Case cases[] = {
      {"add-ons before removals; long names carry a break in the value",
       "[" +
           Drink("1", "Refrigerante lata", "",
                 R"("adicional":[{"nomeAdicional":"Limão","valor":1},)"
                 R"({"nomeAdicional":"Gelo picado com limão siciliano","valor":2}],)"
                 R"("retira":[{"nomeComposicao":"Canudo de plástico biodegradável"}])",
                 "S") +
           "," + Drink("10", "Suco de laranja natural 500ml", " gelado ", kNoExtras, "S") + "]",
       "[]",
       {"1  Refrigerante lata", "   Limão", "   Gelo picado com limã\r   O SICILIANO",
        "   Canudo de plástico b\r   IODEGRADáVEL", std::string(32, '-'),
        "10 Suco de laranja natural 500ml\r gelado "},
       {"6,00", "1,00", "2,00\r", "\r", "", "6,00\r\r"},
       {},
       {}},
      {"quantity padded to three",
       "[" + Drink("100", "A", "", kNoExtras) + "," + Drink("1000", "B", "  ", kNoExtras) + "]",
       "[]",
       {"100A", "1000B"},
       {"6,00", "6,00"},
       {},
       {}},
      {"sweets have no extras; no separator after the last",
       "[]",
       R"([{"quantidade":"1","nomeProduto":"Pudim","valor":12.5,"obs":"","flgLinha":"S"},)"
       R"({"quantidade":"2","nomeProduto":"Brigadeiro","valor":"3","obs":"","flgLinha":"S"}])",
       {},
       {},
       {"1  Pudim", std::string(32, '-'), "2  Brigadeiro"},
       {"12,50", "", "3,00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc doc;
    doc.bebidas = c.bebidas;
    doc.doces = c.doces;
    const auto filled = FillDoc(doc);
    const report::Report& t = *filled.ticket;
    EXPECT_EQ(t.Lines("mLinhaBebida"), c.drink_names);
    EXPECT_EQ(t.Lines("mLinhaValorBebida"), c.drink_values);
    EXPECT_EQ(t.Lines("mLinhaDoce"), c.sweet_names);
    EXPECT_EQ(t.Lines("mLinhaValorDoce"), c.sweet_values);
    EXPECT_EQ(t.Text("rlmBebidas"),
              c.bebidas == "[]" ? "" : "                         B E B I D A S");
    EXPECT_EQ(t.Text("rlmDoces"), c.doces == "[]" ? "" : "                            D O C E S");
  }
}

TEST(CourierTicket, FillsHeadingCustomerPaymentAndNotes) {
  const auto filled = FillDoc(Doc{});
  const report::Report& t = *filled.ticket;
  EXPECT_EQ(t.Lines("lNomeFantasia"), Lines{"DELIVERY"});
  EXPECT_EQ(t.Lines("lHoraEntrega"), Lines{"20:45"});
  EXPECT_EQ(t.Lines("rlFone"), Lines{"(13) 3333-0000"});
  EXPECT_EQ(t.Text("lNumeroExtrato"), "09/03/2024 - 14:05:07 - Maria Apar");
  EXPECT_EQ(t.Lines("mEndEnt"), (Lines{"7 Ana", "Rua A, 1", "Centro", "Santos", "9999"}));
  EXPECT_EQ(t.Text("lTotal"), "45,00");
  EXPECT_EQ(t.Text("lTroco"), "5,00");
  EXPECT_EQ(t.Lines("rlMemoItemsPag"), Lines{"Entrega" + Spaces(29) + "5"});
  EXPECT_EQ(t.Lines("mMeioPagamento"), Lines{"Dinheiro"});
  EXPECT_EQ(t.Lines("mPagamento"), Lines{"50,00"});
  EXPECT_EQ(t.Lines("rlmObsEntregador"), Lines{"Levar troco para 50"});
  EXPECT_EQ(t.Lines("RLMemo3"), Lines{std::string(kColumnHeading)});
  EXPECT_TRUE(t.Lines("mObsContrib").empty());
}

// What the laid-out ticket shows, as the layout dump.
std::string LaidOut(const Doc& doc) {
  const report::PangoText text;
  auto filled = FillDoc(doc);
  return report::Describe(filled.ticket->Prepare(text));
}

TEST(CourierBands, BlankSectionsAndNotesAreLeftOut) {
  struct Case {
    std::string what;
    std::function<void(Doc&)> change;
    std::vector<std::string> shown, hidden;
  };
  const std::string drinks_title = "'                         B E B I D A S'";
  const Case cases[] = {
      {"nothing extra",
       [](Doc& d) { d.entregador = "  "; },
       {"'Desenvolvido por:'", "'TOTAL R$'", "'Troco R$'"},
       {drinks_title, "D O C E S", "Levar"}},
      {"a blank-only drink prints the title but not its band",
       [](Doc& d) {
         d.bebidas = R"([{"quantidade":"","nomeProduto":"","valor":"7,77","obs":"",)"
                     R"("adicional":[],"retira":[],"flgLinha":"N"}])";
       },
       {drinks_title, "'Levar troco para 50'"},
       {"7,77", "D O C E S"}},
      {"sweets print their section",
       [](Doc& d) {
         d.doces = R"([{"quantidade":"1","nomeProduto":"Pudim","valor":1,"obs":"","flgLinha":""}])";
       },
       {"D O C E S", "'1  Pudim'", "'1,00'"},
       {drinks_title}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc doc;
    c.change(doc);
    const std::string laid_out = LaidOut(doc);
    for (const auto& text : c.shown) EXPECT_NE(laid_out.find(text), std::string::npos) << text;
    for (const auto& text : c.hidden) EXPECT_EQ(laid_out.find(text), std::string::npos) << text;
  }
}

TEST(CourierFailures, NameTheMemberOrTheBadCast) {
  struct Case {
    std::string what;
    std::function<void(Doc&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"doces missing after everything else was read",
       [](Doc& d) {
         d.tail = "";
         d.doces = "";
       },
       "Value 'doces' not found"},
      {"bebidas null", [](Doc& d) { d.bebidas = "null"; }, "Invalid class typecast"},
      {"doces an object", [](Doc& d) { d.doces = "{}"; }, "Invalid class typecast"},
      {"a drink that is not an object", [](Doc& d) { d.bebidas = "[1]"; },
       "Invalid class typecast"},
      {"a drink without adicional",
       [](Doc& d) {
         d.bebidas = R"([{"quantidade":"1","nomeProduto":"A","valor":1,"obs":"","retira":[]}])";
       },
       "Value 'adicional' not found"},
      {"a product without vlrUnit",
       [](Doc& d) { d.produtos = R"([{"quantidade":"1","nomeProduto":"A","valor":1}])"; },
       "Value 'vlrUnit' not found"},
      {"retira null",
       [](Doc& d) {
         d.produtos = "[" + Product("1", "A", "0", "1", R"("retira":null,"adicional":[])") + "]";
       },
       "Invalid class typecast"},
      {"an add-on price with a point in a text",
       [](Doc& d) {
         d.produtos = "[" +
                      Product("1", "A", "0", "1",
                              R"("retira":[],"adicional":[{"nomeAdicional":"x","valor":"1.5"}])") +
                      "]";
       },
       "'1.5' is not a valid floating point value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc doc;
    c.change(doc);
    EXPECT_EQ(Fill(CourierTicket(), doc.Text()).error, c.error);
  }
}

std::string Sample() {
  std::ifstream in(std::string(ZANDOVA_TEST_DATA_DIR) + "/tickets/entregador.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CourierPrint, RoutePrintsTheTicketThroughCups) {
  using namespace report::testing;
  const std::string marker = UniqueTitle("ct").substr(0, 10);
  std::string body = Sample();
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("Cozinha")", R"("balcao")"}, {R"("Maria Aparecida")", "\"" + marker + "\""}}) {
    body.replace(body.find(from), from.size(), to);
  }
  report::CupsPrinter cups;
  platform::SystemClock clock;
  Printing printing(cups, clock);
  const auto answer = test_support::AsFrontEndRoute(
      platform::kCourierRoute, TicketRoute(printing, *FindTicket("/pedido/entregador")))(body);
  ASSERT_EQ(answer.status, 201) << answer.body;
  EXPECT_EQ(answer.body, "");
  const auto pdfs = WaitForPdfsWith("Balcao", "TR_0005", marker, 1);
  ASSERT_EQ(pdfs.size(), 1u);
  const std::string text = PdfText(pdfs[0]);
  for (const char* expected : {"DELIVERY", "1042 João da Silva", "Refrigerante lata",
                               "Brigadeiro gourmet", "Pudim de leite", "TOTAL R$", "187,40",
                               "Levar troco para R$ 200,00", "Desenvolvido por:"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in\n" << text;
  }
}

TEST(CourierPreview, WritesTheTicketAsAnImage) {
  const auto dir = report::testing::ScratchDir("courier_preview");
  const std::string png = (dir / "entregador.png").string();
  ASSERT_EQ(RunPreview("/pedido/entregador",
                       std::string(ZANDOVA_TEST_DATA_DIR) + "/tickets/entregador.json", png),
            0);
  // 80 mm at 203 dpi.
  EXPECT_EQ(report::testing::PngWidth(png), 640u);
}

}  // namespace
}  // namespace tickets
