// Order ticket filling: item lines, heading and the failure table.
#include "tickets/order_ticket.h"

#include <gtest/gtest.h>

#include "report/layout.h"
#include "report/pango_text.h"
#include "tickets/ticket_fixture.h"

namespace tickets {
namespace {

using Lines = std::vector<std::string>;
using testing::Fill;

std::string Order(std::string_view produtos, std::string_view nome = "Mesa 4",
                  std::string_view informacao = "Entrega 20:45") {
  return R"({"imp":{"nome":"Cozinha","copias":1,"margemDir":2,"margemEsq":2},"nome":")" +
         std::string(nome) + R"(","observ":"sem pressa","tipoPedido":"DELIVERY",)" +
         R"("informacaoPedido":")" + std::string(informacao) +
         R"(","atendente":"Maria Aparecida","produtos":)" + std::string(produtos) + "}";
}

std::string Product(std::string_view fields) {
  return R"({"quantidade":"1","nomeProduto":"X-Burguer","obs":"","retira":[],"adicional":[])" +
         (fields.empty() ? "" : "," + std::string(fields)) + "}";
}

TEST(OrderTicketItems, FollowTheItemLineRules) {
  const std::pair<std::string, Lines> cases[] = {
      {"[" + Product(R"("flgLinha":"N")") + "]", {"1  X-Burguer"}},
      {R"([{"quantidade":"10","nomeProduto":"Pão","obs":"","retira":[],"adicional":[],"flgLinha":"N"},
           {"quantidade":100,"nomeProduto":"Pão","obs":"","retira":[],"adicional":[],"flgLinha":"N"}])",
       {"10 Pão", "100Pão"}},
      {"[" + Product(R"("comanda":"Mesa 1","flgLinha":"S")") + "," +
           Product(R"("comanda":"","flgLinha":"S")") + "]",
       {"Mesa 1", "", "1  X-Burguer", "-----------------------", "_______________________", "", "",
        "", "1  X-Burguer"}},
      {"[" + Product(R"("comanda":null,"flgLinha":"s")") + "," + Product(R"("flgLinha":"S")") + "]",
       {"", "", "1  X-Burguer", "1  X-Burguer"}},
      {R"([{"quantidade":"1","nomeProduto":"Açaí","obs":"  sem granola ","retira":[{"nomeComposicao":"Granola"},{"nomeComposicao":"Banana"}],"adicional":[{"nomeAdicional":"+ Morango"}],"flgLinha":"N"},
           {"quantidade":"1","nomeProduto":"Suco","obs":" \t ","retira":[],"adicional":[],"flgLinha":"N"}])",
       {"1  Açaí", "  sem granola ", "Granola", "Banana", "+ Morango", "1  Suco"}},
      {"[]", {}},
  };
  for (const auto& [produtos, lines] : cases) {
    SCOPED_TRACE(produtos);
    const auto filled = Fill(OrderTicket(), Order(produtos));
    ASSERT_EQ(filled.error, "");
    EXPECT_EQ(filled.ticket->Lines("mLinhaItem"), lines);
  }
}

TEST(OrderTicketHeading, FillsHeadingNameAndStampLine) {
  const auto filled = Fill(OrderTicket(), Order("[]"));
  ASSERT_EQ(filled.error, "");
  const report::Report& t = *filled.ticket;
  EXPECT_EQ(t.Lines("lNomeFantasia"), Lines{"DELIVERY"});
  EXPECT_EQ(t.Lines("lHoraEntrega"), Lines{"Entrega 20:45"});
  EXPECT_EQ(t.Text("lNumeroExtrato"), "09/03/2024 - 14:05:07 - Maria Apar");
  EXPECT_EQ(t.Lines("mEndEnt"), Lines{"Mesa 4"});
  EXPECT_EQ(t.Lines("mEndereco"), Lines{"sem pressa"});
  EXPECT_EQ(t.Lines("mSwHouseSite").at(0), "Desenvolvido por:");
}

TEST(OrderTicketHeading, LeavesOutBlankNameAndInformation) {
  const report::PangoText text;
  for (const std::string nome : {"", "   "}) {
    SCOPED_TRACE("'" + nome + "'");
    const auto filled = Fill(OrderTicket(), Order("[]", nome, nome));
    ASSERT_EQ(filled.error, "");
    const std::string laid_out = report::Describe(filled.ticket->Prepare(text));
    EXPECT_EQ(laid_out.find("Arial-27b ' "), std::string::npos) << laid_out;
    EXPECT_EQ(laid_out.find("Arial-21b"), std::string::npos) << laid_out;
    EXPECT_NE(laid_out.find("'DELIVERY'"), std::string::npos) << laid_out;
  }
}

TEST(OrderTicketFailures, NameTheFirstMissingMemberOrTheBadCast) {
  const std::pair<std::string, std::string> cases[] = {
      {"[" + Product("") + "]", "Value 'flgLinha' not found"},
      {R"([{"quantidade":"1","obs":"","retira":[],"adicional":[],"flgLinha":"S"}])",
       "Value 'nomeProduto' not found"},
      {"null", "Invalid class typecast"},
      {R"({"a":1})", "Invalid class typecast"},
      {"[1]", "Invalid class typecast"},
      {R"([{"quantidade":"1","nomeProduto":"X","obs":"","retira":null,"adicional":[],"flgLinha":"S"}])",
       "Invalid class typecast"},
      {R"([{"quantidade":"1","nomeProduto":"X","obs":"","retira":["Cebola"],"adicional":[],"flgLinha":"S"}])",
       "Invalid class typecast"},
      {R"([{"quantidade":"1","nomeProduto":"X","obs":"","retira":[],"adicional":[{}],"flgLinha":"S"}])",
       "Value 'nomeAdicional' not found"},
  };
  for (const auto& [produtos, message] : cases) {
    SCOPED_TRACE(produtos);
    EXPECT_EQ(Fill(OrderTicket(), Order(produtos)).error, message);
  }
  EXPECT_EQ(Fill(OrderTicket(), R"({"imp":{},"nome":"x","tipoPedido":"x"})").error,
            "Value 'observ' not found");
}

}  // namespace
}  // namespace tickets
