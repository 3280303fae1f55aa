// Rule table: each rule names the authority's rejection code and text, and says where it
// is broken. Sums are compared in cents, as the note shows them.
#include "fiscal/document/business_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "fiscal/document/access_key.h"
#include "fiscal/document/icms_groups.h"
#include "fiscal/document/note_totals.h"
#include "fiscal/document/tax_environment.h"
#include "fiscal/document/text_fit.h"

namespace fiscal {
namespace {

using Places = std::vector<std::string>;

// The national ceiling for a consumer without CPF or CNPJ (a state may set a lower one).
constexpr Fixed4 kUnidentifiedCeiling{
    100000000};  // R$ 10.000,00  // where a rule is broken; empty when it holds

struct Rule {
  int code;
  std::string_view text;
  std::function<Places(const NFe&, const RuleContext&)> check;
};

Fixed4 Cents(Fixed4 value) { return value.RoundedToCents(); }

std::string ItemPlace(const Det& det) { return "item " + std::to_string(det.nItem); }

Places WhenTrue(bool broken, std::string place = {}) {
  return broken ? Places{std::move(place)} : Places{};
}

// Each item where `broken` holds.
Places ForItems(const NFe& nfe, const std::function<bool(const Det&)>& broken) {
  Places places;
  for (const Det& det : nfe.det) {
    if (broken(det)) places.push_back(ItemPlace(det));
  }
  return places;
}

bool WritesContributionValue(const Contribution& c) {
  const int cst = std::atoi(c.CST.c_str());
  return !(cst >= 4 && cst <= 9);
}

// A total against the sum of the items' field, in cents.
Rule TotalRule(int code, std::string_view text, std::function<Fixed4(const IcmsTot&)> total,
               std::function<Fixed4(const Det&)> item) {
  return {code, text, [total, item](const NFe& nfe, const RuleContext&) {
            Fixed4 sum;
            for (const Det& det : nfe.det) sum += Cents(item(det));
            return WhenTrue(Cents(total(nfe.total.ICMSTot)) != sum);
          }};
}

bool OneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::ranges::find(allowed, value) != allowed.end();
}

// SP and RS also take 5949 (tips and the like, at the state's rule); the state decides there.
bool IsNfceCfop(const std::string& cfop, const std::string& uf) {
  const std::string fitted = FitText(cfop);
  return OneOf(fitted, {"5101", "5102", "5103", "5104", "5115", "5405", "5656", "5667", "5933"}) ||
         (fitted == "5949" && (uf == "SP" || uf == "RS"));
}

// The CFOPs of a sale whose ICMS was charged before, by substitution, and of one that was not.
bool IsSubstitutionCfop(const std::string& cfop) {
  return OneOf(FitText(cfop), {"5405", "5656", "5667"});
}
bool IsOwnIcmsSaleCfop(const std::string& cfop) {
  return OneOf(FitText(cfop), {"5101", "5102", "5103", "5104", "5115"});
}
// Checked by 725 or left to the state: 5933 (services) and 5949.
bool CfopLeftToOtherRules(const std::string& cfop) {
  return OneOf(FitText(cfop), {"5933", "5949"});
}

// CFOP against the kind of ICMS the item carries (382 for a CST, 386 for a CSOSN).
bool CfopDisagrees(const Prod& prod, bool substitution, bool own_icms) {
  if (CfopLeftToOtherRules(prod.CFOP)) return false;
  if (substitution) return !IsSubstitutionCfop(prod.CFOP);
  if (own_icms) return !IsOwnIcmsSaleCfop(prod.CFOP);
  return false;
}

bool IsCst(const Icms& icms) { return icms.CSOSN.empty(); }

// Items under ICMS substitution, which must carry their CEST.
bool UnderSubstitution(const Icms& icms) {
  return IsCst(icms) ? OneOf(icms.CST, {"10", "30", "60", "70"}) ||
                           (icms.CST == "90" && !icms.vBCST.IsZero())
                     : OneOf(icms.CSOSN, {"201", "202", "203", "500"}) ||
                           (icms.CSOSN == "900" && !icms.vBCST.IsZero());
}

// vICMS against vBC x pICMS, within the cent the authority tolerates.
bool IcmsValueDiffers(const Det& det) {
  if (!WritesOwnIcms(det.icms)) return false;
  const Fixed4 expected = PercentOf(Cents(det.icms.vBC), det.icms.pICMS);
  return std::llabs((Cents(det.icms.vICMS) - expected).units) > 100;
}

constexpr auto kEmissionTolerance = std::chrono::minutes(5);

bool IsNcmForm(const std::string& ncm) {
  const std::string fitted = FitText(ncm);
  return fitted == "00" || (fitted.size() == 8 && DigitsOnly(fitted) == fitted);
}

bool IsBadGtin(const std::string& gtin) {
  const std::string fitted = FitText(gtin);
  return !fitted.empty() && fitted != "SEM GTIN" && !IsValidGtin(fitted);
}

bool ProductValueDiffers(const Prod& prod) {
  const long double product = static_cast<long double>(prod.qCom.ToDouble()) * prod.vUnCom;
  const long double expected = std::round(product * 100) / 100;
  const long double written = Cents(prod.vProd).ToDouble();
  return std::fabs(static_cast<double>(written - expected)) > 0.0101;
}

Fixed4 PaymentsSum(const Pag& pag) {
  Fixed4 sum;
  for (const DetPag& det : pag.detPag) sum += Cents(det.vPag);
  return sum;
}

Fixed4 NoteValueFormula(const NFe& nfe) { return NoteValueFromTotals(nfe.total.ICMSTot); }

// The sums a total rule compared, so that the shop sees which amounts disagree.
std::string NoteValueSums(const NFe& nfe) {
  const IcmsTot& t = nfe.total.ICMSTot;
  std::string sums = "vNF " + MoneyText(t.vNF) + "; vProd " + MoneyText(t.vProd);
  const std::pair<const char*, Fixed4> terms[] = {
      {" - vDesc ", t.vDesc},   {" - vICMSDeson ", t.vICMSDeson},
      {" + vST ", t.vST},       {" + vFCPST ", t.vFCPST},
      {" + vFrete ", t.vFrete}, {" + vSeg ", t.vSeg},
      {" + vOutro ", t.vOutro}, {" + vII ", t.vII},
      {" + vIPI ", t.vIPI},     {" + vIPIDevol ", t.vIPIDevol}};
  for (const auto& [sign, value] : terms) {
    if (!Cents(value).IsZero()) sums += sign + MoneyText(value);
  }
  return sums + " = " + MoneyText(NoteValueFormula(nfe));
}

std::string PaymentSums(const NFe& nfe) {
  return "pagamentos " + MoneyText(PaymentsSum(nfe.pag)) + ", vNF " +
         MoneyText(nfe.total.ICMSTot.vNF) + ", vTroco " + MoneyText(nfe.pag.vTroco);
}

std::vector<Rule> RuleTable() {
  return {
      {207, "CNPJ do emitente inválido",
       [](const NFe& nfe, const RuleContext&) { return WhenTrue(!IsValidCnpj(nfe.emit.CNPJ)); }},
      {208, "CNPJ do destinatário inválido",
       [](const NFe& nfe, const RuleContext&) {
         return WhenTrue(!nfe.dest.CNPJ.empty() && !IsValidCnpj(nfe.dest.CNPJ));
       }},
      {237, "CPF do destinatário inválido",
       [](const NFe& nfe, const RuleContext&) {
         return WhenTrue(!nfe.dest.CPF.empty() && !IsValidCpf(nfe.dest.CPF));
       }},
      {213, "CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital",
       [](const NFe& nfe, const RuleContext& context) {
         const auto& cert = context.certificate_cnpj;
         return WhenTrue(cert && cert->substr(0, 8) != nfe.emit.CNPJ.substr(0, 8));
       }},
      {703, "Data-Hora de Emissão posterior ao horário de recebimento",
       [](const NFe& nfe, const RuleContext& context) {
         return WhenTrue(nfe.ide.dhEmi > context.now);
       }},
      {704, "NFC-e com Data-Hora de emissão atrasada",
       [](const NFe& nfe, const RuleContext& context) {
         return WhenTrue(nfe.ide.tpEmis == 1 && nfe.ide.dhEmi < context.now - kEmissionTolerance);
       }},
      {556,
       "Justificativa de entrada em contingência não deve ser informada para tipo de "
       "emissão normal",
       [](const NFe& nfe, const RuleContext&) {
         return WhenTrue(nfe.ide.tpEmis == 1 &&
                         (nfe.ide.dhCont.has_value() || !FitText(nfe.ide.xJust).empty()));
       }},
      {557, "A Justificativa de entrada em contingência deve ser informada",
       [](const NFe& nfe, const RuleContext&) {
         return WhenTrue(nfe.ide.tpEmis != 1 &&
                         (!nfe.ide.dhCont.has_value() || FitText(nfe.ide.xJust).empty()));
       }},
      {725, "NFC-e com CFOP inválido",
       [](const NFe& nfe, const RuleContext&) {
         return ForItems(nfe, [&nfe](const Det& det) {
           return !IsNfceCfop(det.prod.CFOP, nfe.emit.enderEmit.UF);
         });
       }},
      {766, "Item com CST indevido",
       [](const NFe& nfe, const RuleContext&) {
         return ForItems(nfe, [](const Det& det) {
           return IsCst(det.icms) && !OneOf(det.icms.CST, {"00", "20", "40", "41", "60", "90"});
         });
       }},
      {383, "Item com CSOSN indevido",
       [](const NFe& nfe, const RuleContext&) {
         return ForItems(nfe, [](const Det& det) {
           return !IsCst(det.icms) &&
                  !OneOf(det.icms.CSOSN, {"102", "103", "300", "400", "500", "900"});
         });
       }},
      {382, "CFOP não permitido para o CST informado",
       [](const NFe& nfe, const RuleContext&) {
         return ForItems(nfe, [](const Det& det) {
           return IsCst(det.icms) &&
                  CfopDisagrees(det.prod, det.icms.CST == "60",
                                OneOf(det.icms.CST, {"00", "20", "40", "41", "90"}));
         });
       }},
      {386, "CFOP não permitido para o CSOSN informado",
       [](const NFe& nfe, const RuleContext&) {
         return ForItems(nfe, [](const Det& det) {
           return !IsCst(det.icms) &&
                  CfopDisagrees(det.prod, det.icms.CSOSN == "500",
                                OneOf(det.icms.CSOSN, {"102", "103", "300", "400", "900"}));
         });
       }},
      {806, "Operação com ICMS-ST sem informação do CEST",
       [](const NFe& nfe, const RuleContext&) {
         return ForItems(nfe, [](const Det& det) {
           return UnderSubstitution(det.icms) && FitText(det.prod.CEST).empty();
         });
       }},
      {777, "Obrigatória a informação do NCM completo",
       [](const NFe& nfe, const RuleContext&) {
         return ForItems(nfe, [](const Det& det) { return !IsNcmForm(det.prod.NCM); });
       }},
      {611, "GTIN inválido",
       [](const NFe& nfe, const RuleContext&) {
         return ForItems(nfe, [](const Det& det) {
           return IsBadGtin(det.prod.cEAN) || IsBadGtin(det.prod.cEANTrib);
         });
       }},
      {629,
       "Valor do Produto difere do produto Valor Unitário de Comercialização e Quantidade "
       "Comercial",
       [](const NFe& nfe, const RuleContext&) {
         return ForItems(nfe, [](const Det& det) { return ProductValueDiffers(det.prod); });
       }},
      {483, "Valor do desconto maior que valor do produto",
       [](const NFe& nfe, const RuleContext&) {
         return ForItems(
             nfe, [](const Det& det) { return Cents(det.prod.vDesc) > Cents(det.prod.vProd); });
       }},
      {528, "Valor do ICMS difere do produto BC e Alíquota",
       [](const NFe& nfe, const RuleContext&) { return ForItems(nfe, IcmsValueDiffers); }},
      TotalRule(
          531, "Total da BC ICMS difere do somatório dos itens",
          [](const IcmsTot& t) { return t.vBC; },
          [](const Det& d) { return WritesOwnIcms(d.icms) ? d.icms.vBC : Fixed4{}; }),
      TotalRule(
          532, "Total do ICMS difere do somatório dos itens",
          [](const IcmsTot& t) { return t.vICMS; },
          [](const Det& d) { return WritesOwnIcms(d.icms) ? d.icms.vICMS : Fixed4{}; }),
      TotalRule(
          533, "Total da BC ICMS-ST difere do somatório dos itens",
          [](const IcmsTot& t) { return t.vBCST; },
          [](const Det& d) { return WritesStIcms(d.icms) ? d.icms.vBCST : Fixed4{}; }),
      TotalRule(
          534, "Total do ICMS-ST difere do somatório dos itens",
          [](const IcmsTot& t) { return t.vST; },
          [](const Det& d) { return WritesStIcms(d.icms) ? d.icms.vICMSST : Fixed4{}; }),
      TotalRule(
          535, "Total do Frete difere do somatório dos itens",
          [](const IcmsTot& t) { return t.vFrete; }, [](const Det& d) { return d.prod.vFrete; }),
      TotalRule(
          536, "Total do Seguro difere do somatório dos itens",
          [](const IcmsTot& t) { return t.vSeg; }, [](const Det& d) { return d.prod.vSeg; }),
      TotalRule(
          537, "Total do Desconto difere do somatório dos itens",
          [](const IcmsTot& t) { return t.vDesc; }, [](const Det& d) { return d.prod.vDesc; }),
      TotalRule(
          564, "Total do Produto / Serviço difere do somatório dos itens",
          [](const IcmsTot& t) { return t.vProd; },
          [](const Det& d) { return d.prod.indTot == 1 ? d.prod.vProd : Fixed4{}; }),
      TotalRule(
          602, "Total do PIS difere do somatório dos itens sujeitos ao ICMS",
          [](const IcmsTot& t) { return t.vPIS; },
          [](const Det& d) { return WritesContributionValue(d.pis) ? d.pis.value : Fixed4{}; }),
      TotalRule(
          603, "Total do COFINS difere do somatório dos itens sujeitos ao ICMS",
          [](const IcmsTot& t) { return t.vCOFINS; },
          [](const Det& d) {
            return WritesContributionValue(d.cofins) ? d.cofins.value : Fixed4{};
          }),
      TotalRule(
          604, "Total do vOutro difere do somatório dos itens",
          [](const IcmsTot& t) { return t.vOutro; }, [](const Det& d) { return d.prod.vOutro; }),
      {610, "Total da NF difere do somatório dos Valores compõe o valor Total da NF",
       [](const NFe& nfe, const RuleContext&) {
         return WhenTrue(Cents(nfe.total.ICMSTot.vNF) != NoteValueFormula(nfe), NoteValueSums(nfe));
       }},
      {750, "NFC-e com valor total superior ao permitido para destinatário não identificado",
       [](const NFe& nfe, const RuleContext&) {
         const bool identified = !nfe.dest.CNPJ.empty() || !nfe.dest.CPF.empty();
         return WhenTrue(!identified && Cents(nfe.total.ICMSTot.vNF) > kUnidentifiedCeiling);
       }},
      {899, "Informado incorretamente o campo meio de pagamento",
       [](const NFe& nfe, const RuleContext&) {
         Places places;
         for (size_t i = 0; i < nfe.pag.detPag.size(); ++i) {
           if (nfe.pag.detPag[i].tPag == "90") {
             places.push_back("pagamento " + std::to_string(i + 1) + ", tPag 90");
           }
         }
         return places;
       }},
      {865, "Total dos pagamentos menor que o total da nota",
       [](const NFe& nfe, const RuleContext&) {
         return WhenTrue(PaymentsSum(nfe.pag) < Cents(nfe.total.ICMSTot.vNF), PaymentSums(nfe));
       }},
      {866,
       "Ausência de troco quando o valor dos pagamentos informados for maior que o total "
       "da nota",
       [](const NFe& nfe, const RuleContext&) {
         return WhenTrue(
             PaymentsSum(nfe.pag) > Cents(nfe.total.ICMSTot.vNF) && Cents(nfe.pag.vTroco).IsZero(),
             PaymentSums(nfe));
       }},
      {869, "Valor do troco incorreto",
       [](const NFe& nfe, const RuleContext&) {
         const Fixed4 troco = Cents(nfe.pag.vTroco);
         return WhenTrue(
             !troco.IsZero() && troco != PaymentsSum(nfe.pag) - Cents(nfe.total.ICMSTot.vNF),
             PaymentSums(nfe));
       }},
      {972, "Obrigatória as informações do responsável técnico",
       [](const NFe& nfe, const RuleContext&) {
         return WhenTrue(nfe.infRespTec.CNPJ.empty() && StateRequiresRespTec(nfe.emit.enderEmit.UF),
                         "UF " + nfe.emit.enderEmit.UF +
                             ": configure ZANDOVA_RESPTEC_CNPJ, _CONTATO, _EMAIL e _FONE");
       }},
      // A homologation note carries the standard's texts, so no trial passes for a sale.
      {373,
       "Descrição do primeiro item diferente de NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - "
       "SEM VALOR FISCAL",
       [](const NFe& nfe, const RuleContext&) {
         return WhenTrue(nfe.ide.tpAmb == 2 && !nfe.det.empty() &&
                         nfe.det.front().prod.xProd != kXProdHomologacao);
       }},
      {598,
       "NF-e emitida em ambiente de homologação com Razão Social do destinatário diferente de "
       "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL",
       [](const NFe& nfe, const RuleContext&) {
         return WhenTrue(nfe.ide.tpAmb == 2 && !nfe.dest.xNome.empty() &&
                         nfe.dest.xNome != kXNomeHomologacao);
       }},
  };
}

}  // namespace

std::vector<std::string> CheckBusinessRules(const NFe& nfe, const RuleContext& context) {
  std::vector<std::string> lines;
  for (const Rule& rule : RuleTable()) {
    for (const std::string& place : rule.check(nfe, context)) {
      std::string line = "Rejeicao " + std::to_string(rule.code) + ": " + std::string(rule.text);
      if (!place.empty()) line += " (" + place + ")";
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

}  // namespace fiscal
