// Counter ticket filling: customer and payment blocks, item and value lines, band conditions.
#include "tickets/counter_ticket.h"

#include <gtest/gtest.h>

#include "report/layout.h"
#include "report/pango_text.h"
#include "tickets/payment_block.h"
#include "tickets/ticket_fixture.h"

namespace tickets {
namespace {

using Lines = std::vector<std::string>;
using testing::Fill;

// A counter-ticket document with one member group replaced.
struct Doc {
  std::string cliente =
      R"({"codigo":"7","nome":"Ana","endereco":"Rua A, 1","bairro":"","cidade":"Santos",)"
      R"("cpfCnpj":"123","fone":"","celular":"9999","complemento":"","obs":" "})";
  std::string pagamento_head = R"("total":"187,4","troco":"2",)";
  std::string items = R"([{"Entrega":5.5}])";
  std::string formas = R"([{"forma":"Dinheiro","valor":"100"},{"forma":"Pix","valor":87.4}])";
  std::string titular = R"("titularConta":"")";
  std::string parcelas = "[]";
  std::string observ = "sem cebola";
  std::string produtos = "[]";

  std::string Text() const {
    return R"({"imp":{"nome":"Balcao","copias":1,"margemDir":2,"margemEsq":2},"cliente":)" +
           cliente + R"(,"pagamento":{)" + pagamento_head + R"("items":)" + items +
           R"(,"formaPagamento":)" + formas + "," + titular + R"(,"parcelas":)" + parcelas +
           R"(},"observ":")" + observ +
           R"(","telefoneEmpresa":"(13) 3333-0000","tipoPedido":"BALCÃO",)"
           R"("informacaoPedido":"Retirada","atendente":"Maria Aparecida","produtos":)" +
           produtos + "}";
  }
};

report::Report& Filled(const Doc& doc, testing::Filled& holder) {
  holder = Fill(CounterTicket(), doc.Text());
  EXPECT_EQ(holder.error, "");
  return *holder.ticket;
}

// What a memo prints, line by line: every stored line split at its line breaks.
Lines Printed(const report::Report& ticket, std::string_view memo) {
  Lines printed;
  for (const std::string& line : ticket.Lines(memo)) {
    for (std::string& part : report::PrintedParts(line)) printed.push_back(part);
  }
  return printed;
}

TEST(CounterTicket, FillsHeadingCustomerAndPayment) {
  testing::Filled holder;
  const report::Report& t = Filled(Doc{}, holder);
  EXPECT_EQ(t.Lines("mEndEnt"), (Lines{"7 Ana", "Rua A, 1", "Santos", "123", "9999", " "}));
  EXPECT_EQ(t.Text("lTotal"), "187,40");
  EXPECT_EQ(t.Text("lTroco"), "2,00");
  EXPECT_EQ(t.Lines("rlMemoItemsPag"), Lines{"Entrega                           5.5"});
  EXPECT_EQ(t.Lines("mMeioPagamento"), (Lines{"Dinheiro", "Pix"}));
  EXPECT_EQ(t.Lines("mPagamento"), (Lines{"100,00", "87,40"}));
  EXPECT_TRUE(t.Lines("RLMemo1").empty());
  EXPECT_EQ(t.Lines("mObsContrib"), Lines{"sem cebola"});
  EXPECT_EQ(t.Lines("lEmitFone"), Lines{"(13) 3333-0000"});
  EXPECT_EQ(t.Lines("lNomeFantasia"), Lines{"BALCÃO"});
  EXPECT_EQ(t.Text("lNumeroExtrato"), "09/03/2024 - 14:05:07 - Maria Apar");
  EXPECT_EQ(t.Lines("RLMemo3"), Lines{std::string(kColumnHeading)});
  EXPECT_EQ(kColumnHeading.size(), 60u);
}

TEST(CounterTicket, CustomerWithEveryMemberEmptyGivesOneSpace) {
  Doc doc;
  doc.cliente = R"({"codigo":"","nome":"","endereco":"","bairro":"","cidade":"","cpfCnpj":"",)"
                R"("fone":"","celular":"","complemento":"","obs":""})";
  testing::Filled holder;
  EXPECT_EQ(Filled(doc, holder).Lines("mEndEnt"), Lines{" "});
}

TEST(PaymentItems, NameLeftValueEndingAtColumn37) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"Entrega":5.5})", "Entrega" + std::string(27, ' ') + "5.5"},
      {R"({"Taxa":"9,50","x":1})", "Taxa" + std::string(29, ' ') + "9,50"},
      {R"({"Nota":"a\"b"})", "Nota" + std::string(30, ' ') + "a\\b"},
      {R"({"Ok":true})", "Ok" + std::string(31, ' ') + "true"},
      {R"({"Vazio":null})", "Vazio" + std::string(28, ' ') + "null"},
      {R"({"Lista":[1,"a"]})", "Lista" + std::string(27, ' ') + "[1,a]"},
      {R"({"Açaí":1})", "Açaí" + std::string(32, ' ') + "1"},
      {R"({"Um nome muito comprido de pagamento":"valor longo"})",
       "Um nome muito comprido de pagamentovalor longo"},
  };
  for (const auto& [element, line] : cases) {
    SCOPED_TRACE(element);
    const auto value = json::ParseJSONValue(element);
    ASSERT_TRUE(value);
    EXPECT_EQ(PaymentItemLine(*value), line);
  }
}

TEST(PaymentItems, OnlyAListStartingWithAnObjectIsRead) {
  const std::pair<std::string, Lines> cases[] = {
      {"[]", {}},
      {R"(["Entrega",{"a":1}])", {}},
      {R"([{"a":1},{"b":"2"}])",
       {"a" + std::string(35, ' ') + "1", "b" + std::string(35, ' ') + "2"}},
  };
  for (const auto& [items, lines] : cases) {
    SCOPED_TRACE(items);
    Doc doc;
    doc.items = items;
    testing::Filled holder;
    EXPECT_EQ(Filled(doc, holder).Lines("rlMemoItemsPag"), lines);
  }
}

TEST(AccountHolder, SignatureBlockBalanceAndTheirConditions) {
  const std::pair<std::string, Lines> cases[] = {
      {R"("titularConta":"   ")", {}},  // verSaldo is not read
      {R"("titularConta":"Empresa Exemplo Comercio de Alimentos","verSaldo":"N")",
       {"Titular: Empresa Exemplo Comercio de Al", ".", ".", ".", "ASSINATURA: "}},
      {R"("titularConta":" Ana","verSaldo":"S","saldo":"1234,5")",
       {"Titular:  Ana", "Saldo Atual: R$ 1.234,50", ".", ".", ".", "ASSINATURA: "}},
      {R"("titularConta":"Ana","verSaldo":"s")", {"Titular: Ana", ".", ".", ".", "ASSINATURA: "}},
  };
  for (const auto& [titular, lines] : cases) {
    SCOPED_TRACE(titular);
    Doc doc;
    doc.titular = titular;
    testing::Filled holder;
    EXPECT_EQ(Filled(doc, holder).Lines("RLMemo1"), lines);
  }
}

TEST(Instalments, NumberRunsIntoItsLabel) {
  Doc doc;
  doc.parcelas = R"([{"nroParcela":"1","venctoParcela":"10/04/2024","vlrParcela":"50"},)"
                 R"({"nroParcela":2,"venctoParcela":"10/05/2024","vlrParcela":"1234,567"}])";
  testing::Filled holder;
  const report::Report& t = Filled(doc, holder);
  EXPECT_EQ(t.Lines("mParcela"),
            (Lines{"Parcela n°:1  Venc.: 10/04/2024", "Parcela n°:2  Venc.: 10/05/2024"}));
  EXPECT_EQ(t.Lines("mParcValor"), (Lines{"50,00", "1.234,57"}));
}

std::string Product(std::string_view name, std::string_view vlr_unit, std::string_view rest) {
  return R"({"quantidade":"2","nomeProduto":")" + std::string(name) +
         R"(","valor":"32,9","vlrUnit":)" + std::string(vlr_unit) + "," + std::string(rest) + "}";
}

TEST(CounterItems, ItemAndValueLinesStandSideBySide) {
  const std::string twenty = "X-Burguer da casa 20";  // 20 characters
  const std::string long_name = "Pizza grande calabresa acebolada com borda de catupiry e mais";
  struct Case {
    std::string produtos;
    Lines items;
    Lines values;
  };
  const Case cases[] = {
      {"[" + Product(twenty, "0", R"("obs":"","retira":[],"adicional":[],"flgLinha":"S")") + "]",
       {"2 X-Burguer da casa 20  "},
       {"32,90"}},
      {"[" +
           Product("Suco de laranja 500ml", "\"12\"",
                   R"("obs":" gelado ","retira":[],"adicional":[],"flgLinha":"N")") +
           "]",
       {"2 Suco de laranja 500ml 12,00", " gelado "},
       {"32,90", "", ""}},
      {"[" +
           Product(long_name, "\"0,00\"",
                   R"("obs":"  ","retira":[],"adicional":[],"flgLinha":"N")") +
           "]",
       {"2 Pizza grande calabresa acebolada com borda de catupiry e ma 0,00"},
       {"32,90", ""}},
      {"[" +
           Product(
               "Lanche", "0",
               R"("obs":"","retira":[{"nomeComposicao":"Molho especial picante"},)"
               R"({"nomeComposicao":"Cebola"}],"adicional":[{"nomeAdicional":"Ovo","valor":"3"},)"
               R"({"nomeAdicional":"Bacon extra crocante especial","valor":4}],"flgLinha":"S")") +
           "," + Product("Suco", "0", R"("obs":"","retira":[],"adicional":[],"flgLinha":"S")") +
           "]",
       {"2 Lanche                ", "   Molho especial pican", "   TE", "   Cebola", "   Ovo",
        "   Bacon extra crocante", "    ESPECIAL", std::string(32, '-'),
        "2 Suco                  "},
       {"32,90", "", "", "", "3,00", "4,00", "", "", "32,90"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.produtos);
    Doc doc;
    doc.produtos = c.produtos;
    testing::Filled holder;
    const report::Report& t = Filled(doc, holder);
    EXPECT_EQ(Printed(t, "mLinhaItem"), c.items);
    EXPECT_EQ(Printed(t, "mLinhaValor"), c.values);
  }
}

TEST(CounterBands, ChangeAndObservationPrintOnlyWhenThereIsSomething) {
  const report::PangoText text;
  struct Case {
    std::string troco;
    std::string observ;
    bool change;
    bool observation;
  };
  const Case cases[] = {{"0", "sem cebola", false, true},
                        {"0,004", "  ", false, false},
                        {"2", "", true, false},
                        {"-1", "x", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.troco + " / '" + c.observ + "'");
    Doc doc;
    doc.pagamento_head = R"("total":"10","troco":")" + c.troco + "\",";
    doc.observ = c.observ;
    testing::Filled holder;
    const std::string laid_out = report::Describe(Filled(doc, holder).Prepare(text));
    EXPECT_EQ(laid_out.find("'Troco R$'") != std::string::npos, c.change) << laid_out;
    EXPECT_EQ(laid_out.find("Arial-11bi") != std::string::npos, c.observation) << laid_out;
  }
}

TEST(CounterFailures, NameTheMemberOrTheBadCast) {
  struct Case {
    std::string what;
    std::function<void(Doc&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"produtos null", [](Doc& d) { d.produtos = "null"; }, "Invalid class typecast"},
      {"items null", [](Doc& d) { d.items = "null"; }, "Invalid class typecast"},
      {"formaPagamento null", [](Doc& d) { d.formas = "null"; }, "Invalid class typecast"},
      {"parcelas null", [](Doc& d) { d.parcelas = "null"; }, "Invalid class typecast"},
      {"later item not an object", [](Doc& d) { d.items = R"([{"a":1},"b"])"; },
       "Invalid class typecast"},
      {"later item without members", [](Doc& d) { d.items = R"([{"a":1},{}])"; },
       "Argument out of range"},
      {"cliente without celular",
       [](Doc& d) {
         d.cliente =
             R"({"codigo":"1","nome":"","endereco":"","bairro":"","cidade":"","cpfCnpj":"","fone":""})";
       },
       "Value 'celular' not found"},
      {"saldo missing", [](Doc& d) { d.titular = R"("titularConta":"Ana","verSaldo":"S")"; },
       "Value 'saldo' not found"},
      {"total with a point", [](Doc& d) { d.pagamento_head = R"("total":"12.5","troco":0,)"; },
       "'12.5' is not a valid floating point value"},
      {"product without flgLinha",
       [](Doc& d) {
         d.produtos = "[" + Product("X", "0", R"("obs":"","retira":[],"adicional":[])") + "]";
       },
       "Value 'flgLinha' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc doc;
    c.change(doc);
    EXPECT_EQ(Fill(CounterTicket(), doc.Text()).error, c.error);
  }
}

}  // namespace
}  // namespace tickets
