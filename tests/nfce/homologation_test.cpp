// A service started for homologation builds trial notes: tpAmb 2, the standard's texts in the
// first item and the recipient's name, and the homologation consultation addresses.
#include <gtest/gtest.h>

#include "fiscal/document/tax_environment.h"
#include "sale_fixture.h"

namespace nfce::testing {
namespace {

fiscal::NFe Built(int ambiente, const std::string& sale, const SaleEdit& edit = {}) {
  Services services;
  services.ambiente = ambiente;
  auto nfce = LoadedNfce(services, sale, edit);
  nfce->BuildNoteXml();
  return nfce->Component().Notes().front();
}

TEST(Homologacao, TrialNotesCarryTheStandardsTextsAndAddresses) {
  const fiscal::NFe note = Built(2, "venda_simples.json");
  EXPECT_EQ(note.ide.tpAmb, 2);
  EXPECT_EQ(note.det[0].prod.xProd, fiscal::kXProdHomologacao);
  const fiscal::NFe real = Built(1, "venda_simples.json");
  for (size_t i = 1; i < note.det.size(); ++i)
    EXPECT_EQ(note.det[i].prod.xProd, real.det[i].prod.xProd);
  EXPECT_EQ(note.dest.xNome, fiscal::kXNomeHomologacao);
  EXPECT_EQ(note.dest.CPF, real.dest.CPF);
  EXPECT_TRUE(note.infNFeSupl.qrCode.starts_with(
      "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=" + note.chave + "|2|2|"))
      << note.infNFeSupl.qrCode;
  EXPECT_EQ(note.infNFeSupl.urlChave,
            "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica");
}

TEST(Homologacao, ProductionNotesAndNamelessRecipientsKeepTheirTexts) {
  const fiscal::NFe real = Built(1, "venda_simples.json");
  EXPECT_EQ(real.ide.tpAmb, 1);
  EXPECT_EQ(real.dest.xNome, "Maria da Silva");
  EXPECT_NE(real.det[0].prod.xProd, fiscal::kXProdHomologacao);
  EXPECT_TRUE(real.infNFeSupl.qrCode.starts_with("https://www.nfce.fazenda.sp.gov.br/qrcode?p="));

  // No name sent, no name required: the recipient stays without one.
  const fiscal::NFe nameless = Built(2, "venda_simples.json", [](json::Value& sale) {
    Member(Member(sale, "cliente"), "nome") = String("");
  });
  EXPECT_EQ(nameless.dest.xNome, "");
  EXPECT_EQ(Built(2, "venda_normal.json").dest.xNome, "");
}

}  // namespace
}  // namespace nfce::testing
