// The simulated authority's rules: shape, schema, signature, certificate, key, duplicates.
#include "simulator.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "contingency_rules.h"
#include "fiscal/document/tax_environment.h"
#include "fiscal/signing/certificate.h"
#include "fiscal/signing/signature.h"
#include "fiscal/webservice/soap.h"
#include "fiscal/webservice/webservice_messages.h"
#include "fiscal/xml/xml_doc.h"
#include "note_rules.h"
#include "platform/user_error.h"
#include "sim_xml.h"

namespace sefaz_sim {
namespace {

using fiscal::XmlDocPtr;

struct FaultName {
  Fault fault;
  std::string_view name;
};
constexpr std::array kFaultNames{
    FaultName{Fault::None, "none"},       FaultName{Fault::Delay, "delay"},
    FaultName{Fault::Http500, "http500"}, FaultName{Fault::Malformed, "malformed"},
    FaultName{Fault::Queued, "queued"},   FaultName{Fault::Late, "late"},
    FaultName{Fault::Drop, "drop"},       FaultName{Fault::QueryHttp500, "query500"},
};

bool KeyCheckDigitHolds(const std::string& key) {
  if (key.size() != 44 || !std::isdigit(static_cast<unsigned char>(key.back()))) return false;
  int sum = 0;
  int weight = 2;
  for (size_t i = 43; i-- > 0;) {
    sum += (key[i] - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  const int rest = sum % 11;
  return (rest < 2 ? 0 : 11 - rest) == key.back() - '0';
}

std::string ResultEnvelope(fiscal::SoapOperation operation, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><nfeResultMsg "
         "xmlns=\"" +
         std::string(fiscal::ServiceOf(operation).wsdl_ns) + "\">" + message +
         "</nfeResultMsg></soap:Body></soap:Envelope>";
}

std::string SoapFault(const std::string& reason) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault>"
         "<soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>"
         "<soap:Text xml:lang=\"pt-BR\">" +
         reason + "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
}

std::string Open(std::string_view name, std::string_view versao) {
  return std::string("<")
      .append(name)
      .append(" xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"")
      .append(versao)
      .append("\">");
}

std::string ProtNFe(const std::string& tpAmb, const std::string& key, const std::string& nProt,
                    const std::string& digVal, int cStat, const std::string& xMotivo) {
  std::string prot = "<protNFe versao=\"4.00\"><infProt>" + Leaf("tpAmb", tpAmb) +
                     Leaf("verAplic", kSimVerAplic) + Leaf("chNFe", key) +
                     Leaf("dhRecbto", BrasiliaNow());
  if (!nProt.empty()) prot += Leaf("nProt", nProt);
  if (!digVal.empty()) prot += Leaf("digVal", digVal);
  return prot + Leaf("cStat", std::to_string(cStat)) + Leaf("xMotivo", xMotivo) +
         "</infProt></protNFe>";
}

std::string Head(const std::string& tpAmb, int cStat, const std::string& xMotivo) {
  return Leaf("tpAmb", tpAmb) + Leaf("verAplic", kSimVerAplic) +
         Leaf("cStat", std::to_string(cStat)) + Leaf("xMotivo", xMotivo);
}

std::string OrDefault(std::string text, const char* fallback) {
  return text.empty() ? fallback : text;
}

// A note of the other environment (252), or a homologation note without the texts the
// standard requires of it (373, 598).
std::optional<std::pair<int, std::string>> EnvironmentRejection(xmlNode* ide, xmlNode* inf,
                                                                const std::string& ambiente) {
  if (TextOf(ChildNamed(ide, "tpAmb")) != ambiente)
    return std::pair{252, std::string(kAmbienteDiverge)};
  if (ambiente != "2") return std::nullopt;
  if (TextOf(PathOf(inf, {"det", "prod", "xProd"})) != fiscal::kXProdHomologacao) {
    return std::pair{373, "Rejeição: Descrição do primeiro item diferente de " +
                              std::string(fiscal::kXProdHomologacao)};
  }
  xmlNode* x_nome = PathOf(inf, {"dest", "xNome"});
  if (x_nome && TextOf(x_nome) != fiscal::kXNomeHomologacao) {
    return std::pair{598,
                     "Rejeição: NF-e emitida em ambiente de homologação com Razão Social do "
                     "destinatário diferente de " +
                         std::string(fiscal::kXNomeHomologacao)};
  }
  return std::nullopt;
}

// Rejections a note that passes every check here may still earn from an authority, by rules
// of its own state (a lower limit for an unidentified consumer, say); a test asks for one.
struct AuthorityOnlyRejection {
  int cStat;
  const char* xMotivo;
};
constexpr AuthorityOnlyRejection kAuthorityOnlyRejections[] = {
    {750,
     "Rejeição: NFC-e com valor total superior ao permitido para destinatário não "
     "identificado"},
};

const AuthorityOnlyRejection* AuthorityOnlyRejectionOf(int cStat) {
  const auto it =
      std::ranges::find(kAuthorityOnlyRejections, cStat, &AuthorityOnlyRejection::cStat);
  return it == std::end(kAuthorityOnlyRejections) ? nullptr : it;
}

}  // namespace

std::optional<Fault> FaultNamed(std::string_view name) {
  auto it = std::ranges::find(kFaultNames, name, &FaultName::name);
  if (it == kFaultNames.end()) return std::nullopt;
  return it->fault;
}

Simulator::Simulator(Options options)
    : options_(std::move(options)), default_fault_(options_.fault) {
  if (!options_.state.empty()) LoadState();
}

void Simulator::SetDefaultFault(Fault fault) {
  std::lock_guard lock(mutex_);
  default_fault_ = fault;
}

void Simulator::SetContingencyDeadline(std::chrono::seconds deadline) {
  std::lock_guard lock(mutex_);
  options_.contingency_deadline = deadline;
}

bool Simulator::RejectOnArrival(const std::string& key, int cStat) {
  if (!AuthorityOnlyRejectionOf(cStat)) return false;
  std::lock_guard lock(mutex_);
  rejections_[key] = cStat;
  return true;
}

int Simulator::TimesReceived(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = received_.find(key);
  return it == received_.end() ? 0 : it->second;
}

void Simulator::SetAvailability(Availability availability) {
  std::lock_guard lock(mutex_);
  availability_ = availability;
}

Reply Simulator::Handle(std::string_view operation, const std::string& envelope,
                        std::optional<Fault> requested) {
  const fiscal::SoapService* service = fiscal::ServiceNamed(operation);
  if (!service) return {404, SoapFault("Servico desconhecido")};
  const auto message = fiscal::SoapBodyMessage(envelope);
  if (!message) return {500, SoapFault("Envelope SOAP invalido")};
  Fault fault;
  Availability availability;
  {
    std::lock_guard lock(mutex_);
    fault = requested.value_or(default_fault_);
    availability = availability_;
  }
  // A paralysed authority still tells why through its status service; the rest is unavailable.
  if (availability != Availability::InService &&
      service->operation != fiscal::SoapOperation::NFeStatusServico4) {
    return {503, SoapFault("Servico paralisado")};
  }
  if (fault == Fault::QueryHttp500) {
    if (service->operation == fiscal::SoapOperation::NFeConsultaProtocolo4) {
      return {500, SoapFault("Erro interno do servidor")};
    }
    fault = Fault::None;
  }
  // Faults hit what is sent (notes, events); the queries that recover from them stay sound.
  if (service->operation != fiscal::SoapOperation::NFeAutorizacao4 &&
      service->operation != fiscal::SoapOperation::NFeRecepcaoEvento4) {
    fault = Fault::None;
  }
  switch (fault) {
    case Fault::Delay:
      return {500, SoapFault("Tempo esgotado no servidor"), false, options_.delay};
    case Fault::Http500:
      return {500, SoapFault("Erro interno do servidor")};
    case Fault::Malformed:
      return {200, "<html><body>Servico indisponivel<body"};
    default:
      break;
  }
  std::string answer;
  switch (service->operation) {
    case fiscal::SoapOperation::NFeAutorizacao4:
      answer = Autorizacao(*message, fault);
      break;
    case fiscal::SoapOperation::NFeRetAutorizacao4:
      answer = RetAutorizacao(*message);
      break;
    case fiscal::SoapOperation::NFeConsultaProtocolo4:
      answer = ConsultaProtocolo(*message);
      break;
    case fiscal::SoapOperation::NFeRecepcaoEvento4:
      answer = RecepcaoEvento(*message);
      break;
    case fiscal::SoapOperation::NFeStatusServico4:
      answer = StatusServico(*message);
      break;
    case fiscal::SoapOperation::NFeInutilizacao4:
      answer = Inutilizacao(*message);
      break;
  }
  Reply reply{200, ResultEnvelope(service->operation, answer)};
  reply.drop = fault == Fault::Drop;
  return reply;
}

std::string Simulator::Autorizacao(const std::string& message, Fault fault) {
  XmlDocPtr doc = fiscal::ParseXml(message);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  xmlNode* nfe = ChildNamed(root, "NFe");
  xmlNode* ide = PathOf(nfe, {"infNFe", "ide"});
  const std::string tpAmb = options_.ambiente;
  const std::string cUF = OrDefault(TextOf(ChildNamed(ide, "cUF")), "35");
  auto ret = [&](int cStat, const std::string& xMotivo, const std::string& rest) {
    return Open("retEnviNFe", "4.00") + Head(tpAmb, cStat, xMotivo) + Leaf("cUF", cUF) +
           Leaf("dhRecbto", BrasiliaNow()) + rest + "</retEnviNFe>";
  };
  const auto problems = schemas_.Validate(options_.schemas, "enviNFe_v4.00.xsd", message);
  if (!problems.empty()) {
    return ret(225, "Rejeição: Falha no Schema XML do lote de NFe [" + problems.front() + "]", "");
  }
  int count = 0;
  for (xmlNode* n = root->children; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE &&
        std::string_view(reinterpret_cast<const char*>(n->name)) == "NFe")
      ++count;
  }
  if (TextOf(ChildNamed(root, "indSinc")) == "1" && count != 1) {
    return ret(764, "Rejeição: Solicitada resposta síncrona para Lote com mais de uma NF-e", "");
  }
  std::lock_guard lock(mutex_);
  const std::string protNFe = AuthorizeNote(message, tpAmb, fault == Fault::Late);
  if (fault == Fault::Queued) {
    const std::string nRec = NextNumber();
    lots_[nRec] = Lot{options_.pending_polls, std::chrono::steady_clock::now() + options_.t_med,
                      protNFe, tpAmb, cUF};
    return ret(103, "Lote recebido com sucesso",
               "<infRec>" + Leaf("nRec", nRec) +
                   Leaf("tMed", std::to_string(options_.t_med.count())) + "</infRec>");
  }
  return ret(104, "Lote processado", protNFe);
}

// Called with the lock held.
std::string Simulator::AuthorizeNote(const std::string& message, const std::string& tpAmb,
                                     bool late) {
  XmlDocPtr doc = fiscal::ParseXml(message);
  xmlNode* nfe = ChildNamed(xmlDocGetRootElement(doc.get()), "NFe");
  xmlNode* inf = ChildNamed(nfe, "infNFe");
  xmlNode* ide = ChildNamed(inf, "ide");
  const std::string id = AttributeOf(inf, "Id");
  const std::string key = id.size() > 3 ? id.substr(3) : id;
  auto reject = [&](int cStat, const std::string& xMotivo) {
    return ProtNFe(tpAmb, key, "", "", cStat, xMotivo);
  };
  ++received_[key];
  if (!fiscal::VerifySignature(message))
    return reject(297, "Rejeição: Assinatura difere do calculado");
  const std::string cnpj = TextOf(PathOf(inf, {"emit", "CNPJ"}));
  const std::string signer = SignatureCnpj(ChildNamed(nfe, "Signature"));
  if (signer.size() < 8 || cnpj.compare(0, 8, signer, 0, 8) != 0) {
    return reject(213,
                  "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital");
  }
  if (const auto rejection = EnvironmentRejection(ide, inf, tpAmb)) {
    return reject(rejection->first, rejection->second);
  }
  if (!KeyCheckDigitHolds(key)) {
    return reject(253, "Rejeição: Digito Verificador da chave de acesso composta invalido");
  }
  const std::string serie = TextOf(ChildNamed(ide, "serie"));
  const std::string nNF = TextOf(ChildNamed(ide, "nNF"));
  // Every field of the key but the year and month, which have their own code.
  char fields[80];
  std::snprintf(fields, sizeof fields, "%s%s%s%03d%09lld%s%s%s",
                TextOf(ChildNamed(ide, "cUF")).c_str(), cnpj.c_str(),
                TextOf(ChildNamed(ide, "mod")).c_str(), std::atoi(serie.c_str()),
                std::atoll(nNF.c_str()), TextOf(ChildNamed(ide, "tpEmis")).c_str(),
                TextOf(ChildNamed(ide, "cNF")).c_str(), TextOf(ChildNamed(ide, "cDV")).c_str());
  if (key.substr(0, 2) + key.substr(6) != fields) {
    return reject(502,
                  "Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à "
                  "concatenação dos campos correspondentes");
  }
  const std::string dh_emi = TextOf(ChildNamed(ide, "dhEmi"));
  if (dh_emi.size() < 7 || key.substr(2, 4) != dh_emi.substr(2, 2) + dh_emi.substr(5, 2)) {
    return reject(561,
                  "Rejeição: Mês de Emissão informado na Chave de Acesso difere do Mês de "
                  "Emissão da NF-e");
  }
  const auto now = std::chrono::system_clock::now();
  const NoteRuleContext rules{now, &options_.cscs};
  if (auto rejection = CheckNoteRules(nfe, rules))
    return reject(rejection->cStat, rejection->xMotivo);
  if (auto it = rejections_.find(key); it != rejections_.end()) {
    return reject(it->second, AuthorityOnlyRejectionOf(it->second)->xMotivo);
  }
  if (auto it = notes_.find(key); it != notes_.end()) {
    return reject(204, "Rejeição: Duplicidade de NF-e [nRec:" + it->second.nProt + "]");
  }
  const std::string number = cnpj + "|" + serie + "|" + nNF;
  if (auto it = numbers_.find(number); it != numbers_.end()) {
    return reject(539, "Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso [chNFe:" +
                           it->second + "][nRec:" + notes_.at(it->second).nProt + "]");
  }
  for (const VoidedRange& voided : voided_) {
    const long long number = std::atoll(nNF.c_str());
    if (voided.cnpj == cnpj && voided.serie == serie && voided.ano == key.substr(2, 2) &&
        voided.first <= number && number <= voided.last) {
      return reject(206, "Rejeição: NF-e já está inutilizada na Base de dados da SEFAZ");
    }
  }
  const std::string digVal =
      TextOf(PathOf(nfe, {"Signature", "SignedInfo", "Reference", "DigestValue"}));
  late = late || TransmittedLate(ide, now, options_.contingency_deadline);
  try {
    const std::string nProt = NextNumber();
    const std::string prot =
        late ? ProtNFe(tpAmb, key, nProt, digVal, 150,
                       "Autorizado o uso da NF-e, autorização concedida fora de prazo")
             : ProtNFe(tpAmb, key, nProt, digVal, 100, "Autorizado o uso da NF-e");
    Note note{cnpj, serie, nNF, prot, nProt, ""};
    // Kept before it is answered, as an authority commits before it answers.
    if (!options_.state.empty()) KeepNote(key, note);
    notes_[key] = std::move(note);
    numbers_[number] = key;
    return prot;
  } catch (const platform::UserError&) {
    return reject(999, "Rejeição: Erro não catalogado (estado não gravado)");
  }
}

std::string Simulator::RetAutorizacao(const std::string& message) {
  XmlDocPtr doc = fiscal::ParseXml(message);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  const std::string tpAmb = options_.ambiente;
  const std::string nRec = TextOf(ChildNamed(root, "nRec"));
  auto ret = [&](int cStat, const std::string& xMotivo, const std::string& rest) {
    return Open("retConsReciNFe", "4.00") + Leaf("tpAmb", tpAmb) + Leaf("verAplic", kSimVerAplic) +
           Leaf("nRec", nRec) + Leaf("cStat", std::to_string(cStat)) + Leaf("xMotivo", xMotivo) +
           Leaf("cUF", "35") + Leaf("dhRecbto", BrasiliaNow()) + rest + "</retConsReciNFe>";
  };
  if (!schemas_.Validate(options_.schemas, "consReciNFe_v4.00.xsd", message).empty()) {
    return ret(215, "Rejeição: Falha no schema XML", "");
  }
  if (TextOf(ChildNamed(root, "tpAmb")) != tpAmb) return ret(252, kAmbienteDiverge, "");
  std::lock_guard lock(mutex_);
  auto it = lots_.find(nRec);
  if (it == lots_.end()) return ret(106, "Lote não localizado", "");
  if (it->second.pending > 0 || std::chrono::steady_clock::now() < it->second.ready_at) {
    if (it->second.pending > 0) --it->second.pending;
    return ret(105, "Lote em processamento", "");
  }
  return ret(104, "Lote processado", it->second.protNFe);
}

std::string Simulator::ConsultaProtocolo(const std::string& message) {
  XmlDocPtr doc = fiscal::ParseXml(message);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  const std::string tpAmb = options_.ambiente;
  const std::string key = TextOf(ChildNamed(root, "chNFe"));
  auto ret = [&](int cStat, const std::string& xMotivo, const std::string& rest) {
    return Open("retConsSitNFe", "4.00") + Head(tpAmb, cStat, xMotivo) +
           Leaf("cUF", key.size() == 44 ? key.substr(0, 2) : "35") +
           Leaf("dhRecbto", BrasiliaNow()) + Leaf("chNFe", key) + rest + "</retConsSitNFe>";
  };
  if (!schemas_.Validate(options_.schemas, "consSitNFe_v4.00.xsd", message).empty()) {
    return ret(215, "Rejeição: Falha no schema XML", "");
  }
  if (TextOf(ChildNamed(root, "tpAmb")) != tpAmb) return ret(252, kAmbienteDiverge, "");
  std::lock_guard lock(mutex_);
  auto it = notes_.find(key);
  if (it == notes_.end())
    return ret(217, "Rejeição: NF-e não consta na base de dados da SEFAZ", "");
  const Note& note = it->second;
  if (!note.procEventoNFe.empty()) {
    return ret(101, "Cancelamento de NF-e homologado", note.protNFe + note.procEventoNFe);
  }
  const bool late = note.protNFe.find("<cStat>150</cStat>") != std::string::npos;
  return ret(late ? 150 : 100,
             late ? "Autorizado o uso da NF-e, autorização concedida fora de prazo"
                  : "Autorizado o uso da NF-e",
             note.protNFe);
}

// RecepcaoEvento: events.cpp

std::string Simulator::StatusServico(const std::string& message) {
  XmlDocPtr doc = fiscal::ParseXml(message);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  const std::string tpAmb = options_.ambiente;
  const std::string cUF = OrDefault(TextOf(ChildNamed(root, "cUF")), "35");
  if (!schemas_.Validate(options_.schemas, "consStatServ_v4.00.xsd", message).empty()) {
    return Open("retConsStatServ", "4.00") + Head(tpAmb, 215, "Rejeição: Falha no schema XML") +
           Leaf("cUF", cUF) + Leaf("dhRecbto", BrasiliaNow()) + "</retConsStatServ>";
  }
  if (TextOf(ChildNamed(root, "tpAmb")) != tpAmb) {
    return Open("retConsStatServ", "4.00") + Head(tpAmb, 252, kAmbienteDiverge) + Leaf("cUF", cUF) +
           Leaf("dhRecbto", BrasiliaNow()) + "</retConsStatServ>";
  }
  Availability availability;
  {
    std::lock_guard lock(mutex_);
    availability = availability_;
  }
  if (availability != Availability::InService) {
    const bool briefly = availability == Availability::PausedBriefly;
    return Open("retConsStatServ", "4.00") +
           Head(tpAmb, briefly ? 108 : 109,
                briefly ? "Serviço Paralisado Momentaneamente (curto prazo)"
                        : "Serviço Paralisado sem Previsão") +
           Leaf("cUF", cUF) + Leaf("dhRecbto", BrasiliaNow()) + "</retConsStatServ>";
  }
  return Open("retConsStatServ", "4.00") + Head(tpAmb, 107, "Serviço em Operação") +
         Leaf("cUF", cUF) + Leaf("dhRecbto", BrasiliaNow()) + Leaf("tMed", "1") +
         "</retConsStatServ>";
}

}  // namespace sefaz_sim
