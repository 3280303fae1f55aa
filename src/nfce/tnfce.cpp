// Loading the sale, setting up the fiscal component and building the note.
#include "nfce/tnfce.h"

#include <array>
#include <cstdlib>
#include <filesystem>

#include "fiscal/document/note_totals.h"
#include "fiscal/document/state_codes.h"
#include "fiscal/document/tax_environment.h"
#include "nfce/sale_cents.h"
#include "nfce/save_folders.h"
#include "nfce/tax_tables.h"
#include "platform/paths.h"
#include "platform/secret.h"
#include "platform/secret_members.h"
#include "platform/user_error.h"

namespace nfce {
namespace {

using fiscal::Fixed4;

constexpr std::string_view kTypecast = "Invalid class typecast";
constexpr std::string_view kNcmPadrao = "22021000";
constexpr std::string_view kInfCplSimples =
    "Documento emitido por ME/EPP optante pelo Simples Nacional. ";
constexpr std::array<std::string_view, 3> kPastasSchemas{
    "C:\\Quellon\\Trivor\\Schemas\\NFe", "C:\\Quellon\\Schemas\\NFe", "C:\\Velmora\\Schemas\\NFe"};

// Trimming as the front end's platform trims: every character up to the blank, both ends.
std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

std::string CommasToBlanks(std::string text) {
  for (char& c : text) {
    if (c == ',') c = ' ';
  }
  return text;
}

// Removes the punctuation a CPF or CNPJ is usually written with.
std::string WithoutPunctuation(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '.' && c != '-' && c != '/' && c != ' ') out += c;
  }
  return out;
}

const json::Value& AsObject(const json::Value& value) {
  if (value.kind() != json::Kind::Object) throw platform::UserError(std::string(kTypecast));
  return value;
}

std::string Text(const json::Value& root, std::string_view name) {
  return json::GetValue<std::string>(root, name);
}

// A barcode goes out as the item's GTIN only when it is one the authority can check: a code
// of another length, with a wrong check digit or an in-store prefix is "SEM GTIN".
bool HasGtin(const std::string& cod_barras) {
  const std::string trimmed = Trimmed(cod_barras);
  const size_t length = trimmed.size();
  return length >= 7 && length <= 13 && !cod_barras.starts_with("00") &&
         fiscal::IsTradeGtin(trimmed);
}

constexpr std::string_view kCfopServico = "5933";

std::string ItemPrefix(int item) { return "Item " + std::to_string(item) + ": "; }

// Amounts beyond what the note's fields hold are refused before any conversion.
Fixed4 ItemAmount(double value, const char* member, int item) {
  const auto fixed = Fixed4::TryFromDouble(value);
  if (!fixed) throw platform::UserError(ItemPrefix(item) + member + " fora do limite do leiaute");
  return *fixed;
}

Fixed4 SaleAmount(double value, const char* member) {
  const auto fixed = Fixed4::TryFromDouble(value);
  if (!fixed) throw platform::UserError(std::string(member) + " fora do limite do leiaute");
  return *fixed;
}

// pRedBC: how much of the operation's value the base leaves out, in percent, four decimals.
Fixed4 ReductionPercent(Fixed4 base, Fixed4 valor) {
  const __int128 left_out = static_cast<__int128>(valor.units - base.units) * 100 * 10000;
  return {static_cast<int64_t>((left_out + valor.units / 2) / valor.units)};
}

// base x to / from in cents, half away from zero: a base following its item's new value.
Fixed4 ScaledBy(Fixed4 base, Fixed4 to, Fixed4 from) {
  const __int128 scaled = static_cast<__int128>(base.units) * to.units;
  const __int128 half = from.units / 2;
  const __int128 units = (scaled >= 0 ? scaled + half : scaled - half) / from.units;
  return Fixed4{static_cast<int64_t>(units)}.RoundedToCents();
}

// The rate-based groups (CST 01, 02 and the "other operations" ones) carry base, rate and
// value; the others carry none of them.
void BuildContribution(fiscal::Contribution& c, Fixed4 base, Fixed4 aliquota) {
  const int cst = std::atoi(c.CST.c_str());
  if (aliquota.units <= 0 || !(cst == 1 || cst == 2 || cst >= 49)) return;
  c.vBC = base;
  c.rate = aliquota;
  c.value = fiscal::PercentOf(base, aliquota);
}

}  // namespace

TNfce::TNfce(const FiscalServices& services)
    : clock_(services.clock),
      webservice_(services.webservice),
      resp_tec_(services.resp_tec),
      printing_(services.printing),
      records_(services.records),
      contingency_pending_(services.contingency_pending),
      authority_failed_(services.authority_failed),
      fComponenteNFe(services.clock, services.certificates, services.schemas, services.endpoints) {
  fComponenteNFe.DANFE(fDanfeNFCe);
}

TNfce::~TNfce() {
  platform::Cleanse(fSenhaCert);
  platform::Cleanse(fCSC);
  platform::Cleanse(resp_tec_.CSRT);
}

void TNfce::CarregaDados(std::shared_ptr<const json::Value> ABody) {
  fJsonVenda = std::move(ABody);
  if (!fJsonVenda) throw platform::UserError(std::string(kTypecast));
  const json::Value& venda = AsObject(*fJsonVenda);
  fJsonCliente = &json::GetValue<json::Object>(venda, "cliente");
  fJsonEmpresa = &json::GetValue<json::Object>(venda, "empresa");
  fArrayPagamento = &json::GetValue<json::Array>(venda, "pagamento");
  fArrayProduto = &json::GetValue<json::Array>(venda, "produtos");
  fNumSerieCert = Text(venda, "numSerieCertificado");
  fSenhaCert = Text(venda, platform::kCertificatePasswordMember);
  fCaminho = Text(venda, "caminhoNfce");
  fCaminhoCert = Text(venda, "caminhoCertificado");
  fNatureza = Text(venda, "naturezaEmpresa");
  fNroNfce = json::GetValue<int32_t>(venda, "nroNfce");
  fPagamento.TOTAL = json::GetValue<double>(venda, "total");
  fPagamento.SUBTOTAL = json::GetValue<double>(venda, "subTotal");
  fPagamento.TROCO = json::GetValue<double>(venda, "troco");
  fPagamento.TOTALACRES = json::GetValue<double>(venda, "acrescimo");
  fPagamento.TOTALDESC = json::GetValue<double>(venda, "desconto");
  fCliente.NOME = Text(*fJsonCliente, "nome");
  fCliente.CPF_CNPJ = Text(*fJsonCliente, "cpfCnpj");
  const std::pair<const char*, std::string*> empresa[] = {{"uf", &fEmpresa.UF},
                                                          {"cnpj", &fEmpresa.CNPJ},
                                                          {"inscEst", &fEmpresa.INSC_EST},
                                                          {"inscMun", &fEmpresa.INSC_MUN},
                                                          {"cnae", &fEmpresa.CNAE},
                                                          {"rzSocial", &fEmpresa.RAZAO_SOCIAL},
                                                          {"fantasia", &fEmpresa.FANTASIA},
                                                          {"fone", &fEmpresa.FONE},
                                                          {"endereco", &fEmpresa.ENDERECO},
                                                          {"endNro", &fEmpresa.END_NRO},
                                                          {"bairro", &fEmpresa.BAIRRO},
                                                          {"cidade", &fEmpresa.CIDADE},
                                                          {"simples", &fEmpresa.FLG_SIMPLES}};
  for (const auto& [name, field] : empresa) *field = Text(*fJsonEmpresa, name);
  fEmpresa.IBGE = json::GetValue<int32_t>(*fJsonEmpresa, "ibge");
  fEmpresa.CEP = json::GetValue<int32_t>(*fJsonEmpresa, "cep");
  fCSC = Text(venda, platform::kCscMember);
  fIDCSC = Text(venda, "idcsc");
  if (!fArrayPagamento) throw platform::UserError("Array Pagamento Invalido");
  if (!fArrayProduto) throw platform::UserError("Array Produto Invalido");
}

void TNfce::ConfigurarComponente() {
  fiscal::NFeSettings& cfg = fComponenteNFe.Settings();
  cfg.Certificates.ArquivoPFX = fCaminhoCert;
  cfg.General.SSLLib = "OpenSSL";
  cfg.General.SSLCryptLib = "OpenSSL";
  cfg.General.SSLHttpLib = "libcurl";
  cfg.General.SSLXmlSignLib = "xmlsec1";
  cfg.Certificates.Senha = fSenhaCert;  // UTF-8 is what OpenSSL expects of a PKCS#12 password
  cfg.General.FormaEmissao = fiscal::EmissionForm::teNormal;
  cfg.General.Salvar = false;
  cfg.General.ModeloDF = 65;
  if (!fCaminho.empty()) {
    fCaminho = std::string(kPastaSalvar);
    cfg.Files.PathSalvar = platform::MapWindowsPath(fCaminho);
  } else {
    cfg.Files.PathSalvar = fiscal::DefaultNFeSettings().Files.PathSalvar;
  }
  cfg.General.VersaoDF = "4.00";
  if (fiscal::StateCode(fEmpresa.UF)) cfg.WebServices.UF = fEmpresa.UF;
  // Production unless the service was started for homologation (ZANDOVA_AMBIENTE=2).
  cfg.WebServices.Ambiente = webservice_.ambiente;
  cfg.WebServices.Visualizar = false;
  cfg.General.ModeloDF = 65;
  for (std::string_view pasta : kPastasSchemas) {
    const auto mapped = platform::MapWindowsPath(std::string(pasta));
    if (std::filesystem::is_directory(mapped)) {
      cfg.Files.PathSchemas = mapped;
      break;
    }
  }
  cfg.WebServices.AguardarConsultaRet = 0;
  cfg.WebServices.AjustaAguardaConsultaRet = false;
  cfg.WebServices.IntervaloTentativas = 0;
  cfg.WebServices.Tentativas = 5;
  cfg.WebServices.Salvar = true;
  cfg.General.VersaoQRCode = 200;
  cfg.General.IdCSC = fIDCSC;
  cfg.General.CSC = fCSC;
  cfg.TechnicalResponsible = resp_tec_;
  fiscal::TDanfeNFCe& danfe = fComponenteNFe.DANFE();
  danfe.MostraPreview = false;
  danfe.MargemDireita = fMargemD != 0 ? fMargemD : 5;
  danfe.MargemEsquerda = fMargemE != 0 ? fMargemE : 5;
  danfe.Impressora = fIMP;
}

void TNfce::MontarNfce() {
  auto& notas = fComponenteNFe.Notes();
  notas.clear();
  fiscal::NFe& nfe = notas.emplace_back();
  BuildIde(nfe);
  BuildEmit(nfe);
  BuildDest(nfe);
  const auto& itens = fArrayProduto->elements();
  const std::vector<ItemCents> settled = SettledItems();
  for (size_t i = 0; i < itens.size(); ++i) {
    BuildItem(nfe, itens[i], static_cast<int>(i) + 1, settled[i]);
  }
  nfe.transp.modFrete = 9;
  BuildTotals(nfe);
  // The note's total and payments are the sale's, to the cent: what the customer paid.
  nfe.total.ICMSTot.vNF = SaleAmount(fPagamento.TOTAL, "total").RoundedToCents();
  BuildPayments(nfe);
  nfe.pag.vTroco = SaleAmount(fPagamento.TROCO, "troco").RoundedToCents();
  nfe.infAdic.infCpl = Simples() ? std::string(kInfCplSimples) : std::string();
}

// Each item's discount and surcharge in the cents the note writes, so that the items add up to
// the sale's total: the sale's discount beyond the items' own, its surcharge on the first item,
// and any difference left between the items and the total, spread over them.
std::vector<ItemCents> TNfce::SettledItems() const {
  std::vector<ItemCents> itens;
  TProduto item;
  int position = 0;
  for (const json::Value& element : fArrayProduto->elements()) {
    item.InserirDados(AsObject(element));
    ++position;
    itens.push_back({.vProd = ItemAmount(item.vlrTotal, "vlrTotal", position),
                     .vDesc = ItemAmount(item.vlrDesconto, "vlrDesconto", position),
                     .vOutro = {}});
  }
  return SettleItems(std::move(itens), {.desconto = SaleAmount(fPagamento.TOTALDESC, "desconto"),
                                        .acrescimo = SaleAmount(fPagamento.TOTALACRES, "acrescimo"),
                                        .total = SaleAmount(fPagamento.TOTAL, "total")});
}

void TNfce::BuildIde(fiscal::NFe& nfe) const {
  const auto uf = fiscal::StateCode(fEmpresa.UF);
  if (!uf) throw platform::UserError("UF do emitente invalida: " + fEmpresa.UF);
  fiscal::Ide& ide = nfe.ide;
  ide.cUF = *uf;
  ide.natOp = fNatureza;
  ide.mod = fComponenteNFe.Settings().General.ModeloDF;
  ide.serie = 1;
  ide.nNF = fNroNfce;
  ide.dhEmi = clock_.Now();
  ide.tpNF = 1;
  ide.cMunFG = fEmpresa.IBGE;
  ide.tpImp = 4;
  ide.tpEmis = static_cast<int>(fComponenteNFe.Settings().General.FormaEmissao);
  if (ide.tpEmis == static_cast<int>(fiscal::EmissionForm::teOffLine)) {
    // Gone offline for this very note: entered into contingency as it is issued.
    ide.dhCont = ide.dhEmi;
    ide.xJust = contingency_reason_;
  }
  ide.tpAmb = static_cast<int>(fComponenteNFe.Settings().WebServices.Ambiente);
  ide.finNFe = 1;
  ide.indFinal = 1;
  ide.indPres = 1;
  ide.verProc = "1.0.0.0";
  ide.indPag = 0;
}

void TNfce::BuildEmit(fiscal::NFe& nfe) const {
  fiscal::Emit& emit = nfe.emit;
  emit.CNPJ = WithoutPunctuation(fEmpresa.CNPJ);
  emit.xNome = CommasToBlanks(fEmpresa.RAZAO_SOCIAL);
  emit.xFant = CommasToBlanks(fEmpresa.FANTASIA);
  fiscal::EnderEmit& ender = emit.enderEmit;
  ender.xLgr = fEmpresa.ENDERECO;
  const std::string& nro = fEmpresa.END_NRO;
  ender.nro = nro.empty() || nro == "S/N" || nro == "SN" ? "0" : nro;
  ender.xCpl.clear();
  ender.xBairro = fEmpresa.BAIRRO;
  ender.cMun = fEmpresa.IBGE;
  ender.xMun = fEmpresa.CIDADE;
  ender.UF = fEmpresa.UF;
  ender.CEP = fEmpresa.CEP;
  ender.cPais = 1058;
  ender.xPais = "BRASIL";
  ender.fone = fEmpresa.FONE;
  emit.IE = fEmpresa.INSC_EST;
  emit.IEST.clear();
  emit.IM = fEmpresa.INSC_MUN;
  emit.CNAE = fEmpresa.CNAE;
  emit.CRT = Simples() ? 1 : 3;
}

void TNfce::BuildDest(fiscal::NFe& nfe) const {
  const std::string documento = WithoutPunctuation(fCliente.CPF_CNPJ);
  if (documento.empty()) return;  // an unidentified consumer
  if (documento.size() == 11) {
    nfe.dest.CPF = documento;
  } else if (documento.size() == 14) {
    nfe.dest.CNPJ = documento;
  } else {
    throw platform::UserError("CPF/CNPJ do cliente invalido: " + fCliente.CPF_CNPJ);
  }
  nfe.dest.xNome = fCliente.NOME;
  if (Homologacao() && !nfe.dest.xNome.empty()) {
    nfe.dest.xNome = std::string(fiscal::kXNomeHomologacao);
  }
  nfe.dest.indIEDest = 9;
}

void TNfce::BuildItem(fiscal::NFe& nfe, const json::Value& item, int position,
                      const ItemCents& settled) {
  fProduto.InserirDados(AsObject(item));
  const TProduto& p = fProduto;
  auto amount = [position](double value, const char* member) {
    return ItemAmount(value, member, position);
  };
  // A service (CFOP 5933) belongs in the ISSQN group with the municipal service code, which
  // the sale does not carry: refused here, before a note whose ICMS totals would count it.
  if (Trimmed(p.cfopDentro) == kCfopServico) {
    throw platform::UserError(ItemPrefix(position) +
                              "CFOP 5933 (servico sujeito ao ISSQN) nao e emitido em NFC-e por "
                              "este emissor; emita a NFS-e do servico");
  }
  fiscal::Det& det = nfe.det.emplace_back();
  det.nItem = position;
  fiscal::Prod& prod = det.prod;
  prod.cProd = p.codProd;
  // The same GTIN for the taxable unit: a GTIN beside "SEM GTIN" is refused.
  prod.cEAN = HasGtin(p.codBarras) ? p.codBarras : std::string();
  prod.cEANTrib = prod.cEAN;
  prod.xProd = p.descricao;
  if (Homologacao() && position == 1) prod.xProd = std::string(fiscal::kXProdHomologacao);
  prod.NCM = Trimmed(p.ncm).empty() ? std::string(kNcmPadrao) : p.ncm;
  if (!Trimmed(p.cest).empty()) prod.CEST = p.cest;
  prod.CFOP = p.cfopDentro;
  prod.uCom = p.unidade;
  prod.qCom = amount(p.quantidade, "quantidade");
  amount(p.vlrUnit, "vlrUnit");  // range only: the unit price is written unrounded
  prod.vUnCom = p.vlrUnit;
  // Every amount is kept in the cents its field shows, so that totals add up what is written.
  prod.vProd = amount(p.vlrTotal, "vlrTotal").RoundedToCents();
  prod.uTrib = "UN";
  prod.qTrib = prod.qCom;
  prod.vUnTrib = prod.vUnCom;
  prod.vDesc = settled.vDesc;
  prod.vOutro = settled.vOutro;

  const IcmsOrigemCst origem_cst = SplitCst(p.cst, position);
  fiscal::Icms& icms = det.icms;
  icms.orig = origem_cst.orig;
  if (Simples()) {
    icms.CSOSN = Trimmed(p.csosn).empty() ? "102" : Csosn(ReadCode(p.csosn), p.csosn, position);
    if (p.cfopDentro == "5405") icms.CSOSN = "500";
    det.pis = {.CST = "49", .vBC = {}, .rate = {}, .value = {}};
    det.cofins = {.CST = "49", .vBC = {}, .rate = {}, .value = {}};
  } else {
    icms.CST = CstIcms(origem_cst.cst, p.cst, position);
    BuildOwnIcms(det,
                 {.base = amount(p.vlrBaseIcms, "vlrBaseIcms").RoundedToCents(),
                  .rate = amount(p.taxaIcms, "taxaIcms"),
                  .value = amount(p.vlrIcms, "vlrIcms"),
                  .item_value = prod.vProd - amount(p.vlrDesconto, "vlrDesconto").RoundedToCents()},
                 position);
    det.pis.CST = ContributionCst(ReadCode(p.cstPis), p.cstPis, "PIS", position);
    det.cofins.CST = ContributionCst(ReadCode(p.cstCofins), p.cstCofins, "COFINS", position);
    BuildContribution(det.pis, prod.vProd, amount(p.porcPis, "porcPis"));
    BuildContribution(det.cofins, prod.vProd, amount(p.porcCofins, "porcCofins"));
  }
  det.infAdProd = p.observ;
}

// The own ICMS block of the normal regime. The front end's base and ICMS hold for the item as
// it sent it (its value less its own discount). Where the note's item differs from that (the
// sale's discount or surcharge spread over it), the base follows the item in the same
// proportion; without a base, it is the operation's value (product less discount plus other
// charges). A base the service sets carries the ICMS of that base at the rate, rounded to the
// cent, so that the value always agrees with its base (528). CST 20 needs a base below the
// item's value, and its reduction is what the difference makes it. Without an ICMS value
// nothing is filled.
void TNfce::BuildOwnIcms(fiscal::Det& det, const SentIcms& sent, int position) const {
  fiscal::Icms& icms = det.icms;
  const Fixed4 valor_operacao = det.prod.vProd - det.prod.vDesc + det.prod.vOutro;
  const bool base_dada = sent.base.units > 0;
  if (icms.CST == "20" && (!base_dada || sent.base >= sent.item_value)) {
    throw platform::UserError(ItemPrefix(position) +
                              "CST 20 sem redução da base de cálculo do ICMS (vlrBaseIcms)");
  }
  Fixed4 base = valor_operacao;
  bool base_set_here = !base_dada;
  if (base_dada) {
    base = sent.base;
    if (valor_operacao != sent.item_value && sent.item_value.units > 0) {
      base = ScaledBy(sent.base, valor_operacao, sent.item_value);
      base_set_here = true;
    }
  }
  if (icms.CST == "20" && valor_operacao.units > 0) {
    icms.pRedBC = ReductionPercent(base, valor_operacao);
  }
  if (sent.value.units <= 0) return;  // no ICMS charged: no rate, value or base
  icms.modBC = 3;
  icms.vBC = base;
  icms.pICMS = sent.rate;
  icms.vICMS = base_set_here && sent.rate.units > 0 ? fiscal::PercentOf(base, sent.rate)
                                                    : sent.value.RoundedToCents();
}

void TNfce::BuildTotals(fiscal::NFe& nfe) const {
  // Every total is the sum of the cents the items write, from the groups that write them.
  fiscal::SumItemsIntoTotals(nfe);
}

void TNfce::BuildPayments(fiscal::NFe& nfe) {
  const auto& pagamentos = fArrayPagamento->elements();
  for (size_t i = 0; i < pagamentos.size(); ++i) {
    const int position = static_cast<int>(i) + 1;
    fJsonPagamento = &AsObject(pagamentos[i]);
    fiscal::DetPag& det = nfe.pag.detPag.emplace_back();
    det.indPag = IndPag(json::GetValue<int32_t>(*fJsonPagamento, "tipoReceb"), position);
    const std::string cred_deb = Text(*fJsonPagamento, "credDeb");
    const int32_t tipo_receb = json::GetValue<int32_t>(*fJsonPagamento, "tipoReceb");
    det.tPag = std::string(TPag(tipo_receb, cred_deb, position));
    det.xPag = std::string(XPag(tipo_receb, position));
    const double valor = json::GetValue<double>(*fJsonPagamento, "vlrTotal");
    const auto vpag = Fixed4::TryFromDouble(valor);
    if (!vpag) {
      throw platform::UserError("Pagamento " + std::to_string(position) +
                                ": vlrTotal fora do limite do leiaute");
    }
    det.vPag = vpag->RoundedToCents();
    if (det.tPag == "03" || det.tPag == "04") det.tpIntegra = 2;
  }
}

std::string TNfce::BuildNoteXml() {
  ConfigurarComponente();
  MontarNfce();
  return fComponenteNFe.BuildXml(fComponenteNFe.Notes().front());
}

SignedNote TNfce::SignNote() {
  ConfigurarComponente();
  fComponenteNFe.Notes().clear();
  MontarNfce();
  fiscal::NFe& nfe = fComponenteNFe.Notes().front();
  SignedNote note;
  note.xml = fComponenteNFe.SignNote(nfe);
  note.chave = nfe.chave;
  note.erros = fComponenteNFe.CheckRules();
  return note;
}

}  // namespace nfce
