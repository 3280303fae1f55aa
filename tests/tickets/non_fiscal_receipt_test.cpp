#include "tickets/non_fiscal_receipt.h"

#include <gtest/gtest.h>

#include <functional>

#include "report/command.h"
#include "tickets/preview.h"
#include "tickets/ticket_fixture.h"

namespace tickets {
namespace {

using Lines = std::vector<std::string>;
using testing::Fill;

std::string Item(std::string cod, std::string rest = R"("vlrAcrescimo":0,"vlrDesconto":0)") {
  return R"({"codProd":)" + cod +
         R"(,"descricao":"X","quantidade":1,"unidade":"UN","vlrUnit":2.5,"vlrTotal":2.5,)" + rest +
         "}";
}

// A sale document with its lists and totals replaceable; the rest is a small valid sale.
struct Doc {
  std::string produtos = "[" + Item("7") + "]";
  std::string pagamento = R"([{"tipoReceb":8,"credDeb":"","vlrTotal":8.5}])";
  std::string totals = R"("subTotal":"8,50","total":8.5,"troco":"0")";

  std::string Text() const {
    return R"({"imp":{"nome":"Caixa","copias":1,"margemDir":7,"margemEsq":2},)"
           R"("cliente":{"nome":"Ana Souza","cpfCnpj":"12345678909"},)"
           R"("empresa":{"cnpj":"11222333000181","inscEst":"0961234567","rzSocial":"Cantina Ltda",)"
           R"("fantasia":"Cantina","fone":"(51) 3222-1111","endereco":"Av. Brasil, 15",)"
           R"("bairro":"Centro","cidade":"Porto Alegre"},"nroNfce":15,"produtos":)" +
           produtos + R"(,"pagamento":)" + pagamento + "," + totals + "}";
  }
};

testing::Filled FillDoc(const Doc& doc) {
  testing::Filled filled = Fill(NonFiscalReceipt(), doc.Text());
  EXPECT_EQ(filled.error, "");
  return filled;
}

TEST(ReceiptText, ProductCodeHasAtLeastSixDigits) {
  const std::pair<int32_t, std::string> cases[] = {
      {42, "000042"}, {0, "000000"}, {1234567, "1234567"}, {-5, "-000005"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(ProductCode(code), text);
}

TEST(Receipt, FillsHeadingCustomerTotalsAndDate) {
  const auto filled = FillDoc(Doc{});
  const report::Report& t = *filled.ticket;
  EXPECT_EQ(t.Lines("lNomeFantasia"), Lines{"Cantina"});
  EXPECT_EQ(t.Lines("lRazaoSocial"), Lines{"Cantina Ltda"});
  EXPECT_EQ(t.Lines("lEndereco"), (Lines{"Av. Brasil, 15", "Centro - Porto Alegre"}));
  EXPECT_EQ(t.Lines("lEmitCNPJ_IE"), Lines{"CNPJ: 11222333000181  IE: 0961234567"});
  EXPECT_EQ(t.Lines("lEmitFone"), Lines{"(51) 3222-1111"});
  EXPECT_EQ(t.Lines("lTitulo"), Lines{"Nº 15 - 09/03/2024 - 14:05:07"});
  EXPECT_EQ(t.Text("lNumeroExtrato"), "Extrato n°: 15");
  EXPECT_EQ(t.Lines("lCupomFiscalEletronico"), Lines{"COMPROVANTE NÃO FISCAL"});
  EXPECT_EQ(t.Lines("mEndEnt"), (Lines{"Ana Souza", "12345678909"}));
  EXPECT_EQ(t.Lines("mLinhaItem"), Lines{"000007 X 1 UN 2.5 2.5"});
  // Amounts from the document print as written; only the computed totals are money texts.
  EXPECT_EQ(t.Text("lSubTotal"), "8,50");
  EXPECT_EQ(t.Text("lTotal"), "8.5");
  EXPECT_EQ(t.Lines("lPagamento"), Lines{"8.5"});
  EXPECT_EQ(t.Text("lTroco"), "0");
  EXPECT_EQ(t.Text("lTotDescontos"), "0,00");
  EXPECT_EQ(t.Text("lTotAcrescimos"), "0,00");
  EXPECT_EQ(t.Text("lTotPecas"), "1");
  EXPECT_EQ(t.Text("lDataHora"), "09/03/2024 14:05:07");
}

TEST(ReceiptItems, LinesCountAndSummedDiscountsAndSurcharges) {
  struct Case {
    std::string produtos;
    Lines lines;
    std::string descontos, acrescimos, pecas;
  };
  const Case cases[] = {
      {"[]", {}, "0,00", "0,00", "0"},
      {"[" + Item("1234567", R"("vlrAcrescimo":"0,25","vlrDesconto":1)") + "," +
           Item("\"42\"", R"("vlrAcrescimo":0.5,"vlrDesconto":"0,5")") + "," +
           Item("-5", R"("vlrAcrescimo":1000,"vlrDesconto":0)") + "]",
       {"1234567 X 1 UN 2.5 2.5", "000042 X 1 UN 2.5 2.5", "-000005 X 1 UN 2.5 2.5"},
       "1,50",
       "1.000,75",
       "3"},
      {R"([{"codProd":3,"descricao":"Água","quantidade":"3","unidade":"LT","vlrUnit":"1,999",)"
       R"("vlrTotal":"5,997","vlrAcrescimo":0,"vlrDesconto":0}])",
       {"000003 Água 3 LT 1,999 5,997"},
       "0,00",
       "0,00",
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.produtos);
    Doc doc;
    doc.produtos = c.produtos;
    const auto filled = FillDoc(doc);
    const report::Report& t = *filled.ticket;
    EXPECT_EQ(t.Lines("mLinhaItem"), c.lines);
    EXPECT_EQ(t.Text("lTotDescontos"), c.descontos);
    EXPECT_EQ(t.Text("lTotAcrescimos"), c.acrescimos);
    EXPECT_EQ(t.Text("lTotPecas"), c.pecas);
  }
}

TEST(ReceiptPayments, EachAmountFacesItsKind) {
  std::string pagamento = "[";
  Lines amounts;
  for (const char* code : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "\"8\"", "9", "-1"}) {
    pagamento += std::string(amounts.empty() ? "" : ",") + R"({"tipoReceb":)" + code +
                 R"(,"vlrTotal":")" + std::to_string(amounts.size()) + "\"}";
    amounts.push_back(std::to_string(amounts.size()));
  }
  Doc doc;
  doc.pagamento = pagamento + "]";
  const auto filled = FillDoc(doc);
  EXPECT_EQ(filled.ticket->Lines("lMeioPagamento"),
            (Lines{"Dinheiro", "A Prazo", "Cheque a Vista", "Cheque a Prazo", "Cartao", "Em Aberto",
                   "", "", "Pix", "Pix", "", ""}));
  EXPECT_EQ(filled.ticket->Lines("lPagamento"), amounts);
}

TEST(ReceiptFailures, NameTheMemberOrTheBadValue) {
  struct Case {
    std::string what;
    std::function<void(Doc&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"no troco", [](Doc& d) { d.totals = R"("subTotal":"8,50","total":8.5)"; },
       "Value 'troco' not found"},
      {"tipoReceb of letters",
       [](Doc& d) { d.pagamento = R"([{"tipoReceb":"Pix","vlrTotal":1}])"; },
       "'Pix' is not a valid integer value"},
      {"codProd not a number", [](Doc& d) { d.produtos = "[" + Item("\"P01\"") + "]"; },
       "'P01' is not a valid integer value"},
      {"item without vlrDesconto",
       [](Doc& d) { d.produtos = "[" + Item("1", R"("vlrAcrescimo":0)") + "]"; },
       "Value 'vlrDesconto' not found"},
      {"discount with a point in a text",
       [](Doc& d) {
         d.produtos = "[" + Item("1", R"("vlrAcrescimo":0,"vlrDesconto":"0.5")") + "]";
       },
       "'0.5' is not a valid floating point value"},
      {"pagamento an object", [](Doc& d) { d.pagamento = "{}"; }, "Invalid class typecast"},
      {"an item that is not an object", [](Doc& d) { d.produtos = "[7]"; },
       "Invalid class typecast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc doc;
    c.change(doc);
    EXPECT_EQ(Fill(NonFiscalReceipt(), doc.Text()).error, c.error);
  }
}

TEST(ReceiptPreview, TheFixedBarcodeScansAndTheTextReadsBack) {
  const auto dir = report::testing::ScratchDir("receipt_preview");
  const std::string sample = std::string(ZANDOVA_TEST_DATA_DIR) + "/tickets/venda.json";
  const std::string png = (dir / "venda.png").string();
  const std::string pdf = (dir / "venda.pdf").string();
  ASSERT_EQ(RunPreview("/pedido/nfce", sample, png), 0);
  ASSERT_EQ(RunPreview("/pedido/nfce", sample, pdf), 0);
  const auto scan = report::testing::RunCommand("zbarimg --quiet '" + png + "'");
  EXPECT_NE(scan.output.find("EAN-13:7891194007264"), std::string::npos) << scan.output;
  const auto text = report::testing::RunCommand("pdftotext '" + pdf + "' -").output;
  EXPECT_NE(text.find("COMPROVANTE NÃO FISCAL"), std::string::npos) << text;
}

}  // namespace
}  // namespace tickets
