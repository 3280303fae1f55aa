// The rule table on a small valid note, broken one way at a time.
#include "fiscal/document/business_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "fiscal/document/tax_environment.h"

namespace fiscal {
namespace {

using namespace std::chrono_literals;

Fixed4 F(double value) { return Fixed4::FromDouble(value); }

const auto kNow = std::chrono::system_clock::time_point{} + 1000000h;

NFe ValidNote() {
  NFe nfe;
  nfe.ide.dhEmi = kNow - 1min;
  nfe.emit.CNPJ = "11222333000181";
  nfe.dest.CPF = "12345678909";
  Det det;
  det.nItem = 1;
  Prod& prod = det.prod;
  prod.cProd = "1";
  prod.cEAN = prod.cEANTrib = "4006381333931";
  prod.xProd = "X";
  prod.NCM = "21069090";
  prod.CFOP = "5102";
  prod.uCom = prod.uTrib = "UN";
  prod.qCom = prod.qTrib = F(2);
  prod.vUnCom = prod.vUnTrib = 12.5;
  prod.vProd = F(25);
  det.icms.CST = "00";
  det.icms.modBC = 3;
  det.icms.vBC = F(25);
  det.icms.pICMS = F(18);
  det.icms.vICMS = F(4.5);
  det.pis = {.CST = "01", .vBC = F(25), .rate = F(1.65), .value = F(0.4125)};
  det.cofins = {.CST = "01", .vBC = F(25), .rate = F(7.6), .value = F(1.9)};
  nfe.det = {det, det};
  nfe.det[1].nItem = 2;
  IcmsTot& t = nfe.total.ICMSTot;
  t.vBC = F(50);
  t.vICMS = F(9);
  t.vProd = F(50);
  t.vPIS = F(0.82);
  t.vCOFINS = F(3.8);
  t.vNF = F(50);
  nfe.pag.detPag.resize(1);
  nfe.pag.detPag[0].tPag = "01";
  nfe.pag.detPag[0].vPag = F(60);
  nfe.pag.vTroco = F(10);
  return nfe;
}

TEST(BusinessRules, ValidNotePassesEveryRule) {
  EXPECT_EQ(CheckBusinessRules(ValidNote(), {kNow, "11222333999999"}), std::vector<std::string>{});
}

TEST(BusinessRules, EachBrokenRuleGivesItsLine) {
  const std::pair<std::function<void(NFe&)>, std::vector<std::string>> cases[] = {
      {[](NFe& n) { n.emit.CNPJ = "11222333000182"; }, {"Rejeicao 207: CNPJ do emitente inválido"}},
      {[](NFe& n) {
         n.dest.CPF.clear();
         n.dest.CNPJ = "12ABC34501DE36";
       },
       {"Rejeicao 208: CNPJ do destinatário inválido"}},
      {[](NFe& n) { n.dest.CPF = "12345678900"; }, {"Rejeicao 237: CPF do destinatário inválido"}},
      {[](NFe& n) { n.ide.dhEmi = kNow + 1s; },
       {"Rejeicao 703: Data-Hora de Emissão posterior ao horário de recebimento"}},
      {[](NFe& n) { n.ide.dhEmi = kNow - 6min; },
       {"Rejeicao 704: NFC-e com Data-Hora de emissão atrasada"}},
      {[](NFe& n) { n.ide.dhEmi = kNow - 4min; }, {}},
      // Offline (tpEmis 9): dhCont and xJust go together, only there, and the 704 delay is
      // no fault of a note issued while the authority could not be reached.
      {[](NFe& n) {
         n.ide.tpEmis = 9;
         n.ide.dhEmi = kNow - 2h;
         n.ide.dhCont = n.ide.dhEmi;
         n.ide.xJust = "Sem comunicação com a SEFAZ";
       },
       {}},
      {[](NFe& n) {
         n.ide.tpEmis = 9;
         n.ide.dhCont = n.ide.dhEmi;
       },
       {"Rejeicao 557: A Justificativa de entrada em contingência deve ser informada"}},
      {[](NFe& n) {
         n.ide.tpEmis = 9;
         n.ide.xJust = "Sem comunicação com a SEFAZ";
       },
       {"Rejeicao 557: A Justificativa de entrada em contingência deve ser informada"}},
      {[](NFe& n) { n.ide.xJust = "Sem comunicação com a SEFAZ"; },
       {"Rejeicao 556: Justificativa de entrada em contingência não deve ser informada para tipo "
        "de emissão normal"}},
      {[](NFe& n) { n.det[0].icms.CST = "10"; },  // substitution the NFC-e does not take
       {"Rejeicao 766: Item com CST indevido (item 1)",
        "Rejeicao 806: Operação com ICMS-ST sem informação do CEST (item 1)"}},
      {[](NFe& n) {
         n.det[0].icms.CSOSN = "101";
         n.det[1].icms.CSOSN = "102";
         n.total.ICMSTot.vBC = n.total.ICMSTot.vICMS = F(0);
       },
       {"Rejeicao 383: Item com CSOSN indevido (item 1)"}},
      {[](NFe& n) {
         n.det[0].icms.CST = "60";
         n.total.ICMSTot.vBC = F(25);
         n.total.ICMSTot.vICMS = F(4.5);
       },
       {"Rejeicao 382: CFOP não permitido para o CST informado (item 1)",
        "Rejeicao 806: Operação com ICMS-ST sem informação do CEST (item 1)"}},
      {[](NFe& n) {
         for (Det& det : n.det) {
           det.icms.CSOSN = "500";
           det.prod.CEST = "0300100";
         }
         n.det[0].prod.CFOP = "5405";
         n.total.ICMSTot.vBC = n.total.ICMSTot.vICMS = F(0);
       },
       {"Rejeicao 386: CFOP não permitido para o CSOSN informado (item 2)"}},
      {[](NFe& n) {
         n.det[0].icms.vICMS = F(4.52);
         n.total.ICMSTot.vICMS = F(9.02);
       },
       {"Rejeicao 528: Valor do ICMS difere do produto BC e Alíquota (item 1)"}},
      {[](NFe& n) {
         n.det[0].icms.vICMS = F(4.51);  // within the cent tolerated
         n.total.ICMSTot.vICMS = F(9.01);
       },
       {}},
      {[](NFe& n) { n.pag.detPag[0].tPag = "90"; },
       {"Rejeicao 899: Informado incorretamente o campo meio de pagamento (pagamento 1, tPag 90)"}},
      {[](NFe& n) { n.det[1].prod.CFOP = "5949"; },
       {"Rejeicao 725: NFC-e com CFOP inválido (item 2)"}},
      {[](NFe& n) { n.det[0].prod.NCM = "2106909"; },
       {"Rejeicao 777: Obrigatória a informação do NCM completo (item 1)"}},
      {[](NFe& n) { n.det[0].prod.cEANTrib = "4006381333932"; },
       {"Rejeicao 611: GTIN inválido (item 1)"}},
      {[](NFe& n) { n.det[0].prod.vUnCom = 12.51; },  // 25.02 against 25.00: tolerance 0.01
       {"Rejeicao 629: Valor do Produto difere do produto Valor Unitário de Comercialização e "
        "Quantidade Comercial (item 1)"}},
      {[](NFe& n) { n.det[0].prod.vUnCom = 12.505; }, {}},
      {[](NFe& n) { n.total.ICMSTot.vProd = F(49.99); },
       {"Rejeicao 564: Total do Produto / Serviço difere do somatório dos itens",
        "Rejeicao 610: Total da NF difere do somatório dos Valores compõe o valor Total da NF "
        "(vNF 50.00; vProd 49.99 = 49.99)"}},
      {[](NFe& n) {
         n.total.ICMSTot.vBC = F(0);
         n.total.ICMSTot.vICMS = F(0);
         n.total.ICMSTot.vPIS = F(0.83);
       },
       {"Rejeicao 531: Total da BC ICMS difere do somatório dos itens",
        "Rejeicao 532: Total do ICMS difere do somatório dos itens",
        "Rejeicao 602: Total do PIS difere do somatório dos itens sujeitos ao ICMS"}},
      {[](NFe& n) {
         n.det[0].prod.vDesc = F(1);
         n.total.ICMSTot.vNF = F(49);
       },
       {"Rejeicao 537: Total do Desconto difere do somatório dos itens",
        "Rejeicao 610: Total da NF difere do somatório dos Valores compõe o valor Total da NF "
        "(vNF 49.00; vProd 50.00 = 50.00)",
        "Rejeicao 869: Valor do troco incorreto (pagamentos 60.00, vNF 49.00, vTroco 10.00)"}},
      {[](NFe& n) { n.pag.detPag[0].vPag = F(49.99); },
       {"Rejeicao 865: Total dos pagamentos menor que o total da nota (pagamentos 49.99, vNF "
        "50.00, vTroco 10.00)",
        "Rejeicao 869: Valor do troco incorreto (pagamentos 49.99, vNF 50.00, vTroco 10.00)"}},
      {[](NFe& n) {
         n.det[0].prod.vDesc = F(2);
         n.det[0].prod.vOutro = F(1.5);
         n.total.ICMSTot.vDesc = F(2);
         n.total.ICMSTot.vOutro = F(1.5);
       },
       {"Rejeicao 610: Total da NF difere do somatório dos Valores compõe o valor Total da NF "
        "(vNF 50.00; vProd 50.00 - vDesc 2.00 + vOutro 1.50 = 49.50)"}},
      {[](NFe& n) {
         n.det[0].prod.vDesc = F(25.01);
         n.total.ICMSTot.vDesc = F(25.01);
         n.total.ICMSTot.vNF = F(24.99);
         n.pag.vTroco = F(35.01);
       },
       {"Rejeicao 483: Valor do desconto maior que valor do produto (item 1)"}},
      {[](NFe& n) { n.emit.enderEmit.UF = "PR"; },
       {"Rejeicao 972: Obrigatória as informações do responsável técnico (UF PR: configure "
        "ZANDOVA_RESPTEC_CNPJ, _CONTATO, _EMAIL e _FONE)"}},
      {[](NFe& n) {
         n.emit.enderEmit.UF = "PR";
         n.infRespTec.CNPJ = "11222333000181";
       },
       {}},
      {[](NFe& n) {
         n.dest.CPF.clear();
         n.det[0].prod.vProd = F(10000.01);
         n.det[0].prod.vUnCom = 5000.005;
         n.total.ICMSTot.vProd = F(10025.01);
         n.total.ICMSTot.vNF = F(10025.01);
         n.pag.detPag[0].vPag = F(10035.01);
       },
       {"Rejeicao 750: NFC-e com valor total superior ao permitido para destinatário não "
        "identificado"}},
      {[](NFe& n) { n.pag.vTroco = F(0); },
       {"Rejeicao 866: Ausência de troco quando o valor dos pagamentos informados for maior que "
        "o total da nota (pagamentos 60.00, vNF 50.00, vTroco 0.00)"}},
  };
  for (const auto& [brake, lines] : cases) {
    NFe nfe = ValidNote();
    brake(nfe);
    EXPECT_EQ(CheckBusinessRules(nfe, {kNow, "11222333999999"}), lines);
  }
}

TEST(BusinessRules, UnknownCertificateSkipsOnlyItsRule) {
  NFe nfe = ValidNote();
  EXPECT_EQ(CheckBusinessRules(nfe, {kNow, std::nullopt}), std::vector<std::string>{});
  EXPECT_EQ(CheckBusinessRules(nfe, {kNow, "99888777000162"}).size(), 1u);
}

TEST(BusinessRules, HomologationNotesCarryTheStandardsTexts) {
  const std::string x_prod(kXProdHomologacao), x_nome(kXNomeHomologacao);
  const std::string k373 =
      "Rejeicao 373: Descrição do primeiro item diferente de NOTA FISCAL EMITIDA EM AMBIENTE DE "
      "HOMOLOGACAO - SEM VALOR FISCAL";
  const std::string k598 =
      "Rejeicao 598: NF-e emitida em ambiente de homologação com Razão Social do destinatário "
      "diferente de NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
  struct Case {
    int tp_amb;
    std::string first_item, second_item, recipient;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {2, x_prod, "Pudim", x_nome, {}},
      {2, x_prod, "Pudim", "", {}},  // no name sent: none required
      {2, "Pudim", x_prod, x_nome, {k373}},
      {2, x_prod, "Pudim", "Maria da Silva", {k598}},
      {2, "Pudim", "Pudim", "Maria da Silva", {k373, k598}},
      {1, "Pudim", "Pudim", "Maria da Silva", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tp_amb) + " " + c.first_item + " / " + c.recipient);
    NFe nfe = ValidNote();
    nfe.ide.tpAmb = c.tp_amb;
    nfe.det[0].prod.xProd = c.first_item;
    nfe.det[1].prod.xProd = c.second_item;
    nfe.dest.xNome = c.recipient;
    EXPECT_EQ(CheckBusinessRules(nfe, {kNow, "11222333999999"}), c.lines);
  }
}

}  // namespace
}  // namespace fiscal
