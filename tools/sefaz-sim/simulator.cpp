// The simulated authority's rules: shape, schema, signature, certificate, key, duplicates.
#include "simulator.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "fiscal/document/ambiente.h"
#include "fiscal/signing/certificate.h"
#include "fiscal/signing/signature.h"
#include "fiscal/webservice/soap.h"
#include "fiscal/webservice/webservice_messages.h"
#include "fiscal/xml/xml_doc.h"
#include "note_rules.h"
#include "platform/free_with.h"
#include "sim_xml.h"

namespace sefaz_sim {
namespace {

using fiscal::XmlCharPtr;
using fiscal::XmlDocPtr;

using platform::FreeWith;
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;

constexpr const char* kVerAplic = "SEFAZ-SIM-1.00";

struct FaultName {
  Fault fault;
  std::string_view name;
};
constexpr std::array kFaultNames{
    FaultName{Fault::None, "none"},       FaultName{Fault::Delay, "delay"},
    FaultName{Fault::Http500, "http500"}, FaultName{Fault::Malformed, "malformed"},
    FaultName{Fault::Queued, "queued"},   FaultName{Fault::Late, "late"},
    FaultName{Fault::Drop, "drop"},
};

xmlNode* Child(xmlNode* parent, std::string_view name) {
  for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name)) return n;
  }
  return nullptr;
}

xmlNode* Path(xmlNode* node, std::initializer_list<std::string_view> names) {
  for (auto name : names) node = Child(node, name);
  return node;
}

std::string Text(xmlNode* node) {
  if (!node) return {};
  XmlCharPtr text{xmlNodeGetContent(node)};
  return text ? reinterpret_cast<const char*>(text.get()) : "";
}

std::string Attr(xmlNode* node, const char* name) {
  if (!node) return {};
  XmlCharPtr text{xmlGetProp(node, BAD_CAST name)};
  return text ? reinterpret_cast<const char*>(text.get()) : "";
}

std::string Tag(std::string_view name, std::string_view value) {
  return std::string("<").append(name).append(">").append(value).append("</").append(name).append(
      ">");
}

// Brasília time, as the authorities stamp their answers.
std::string NowText() {
  const std::time_t t = std::time(nullptr) - 3 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S-03:00", &tm);
  return text;
}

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

// The CNPJ of the certificate that signed, from KeyInfo.
std::string SignerCnpj(xmlNode* signature) {
  std::string base64 = Text(Path(signature, {"KeyInfo", "X509Data", "X509Certificate"}));
  std::erase_if(base64, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  std::string der(base64.size(), '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                   reinterpret_cast<const unsigned char*>(base64.data()),
                                   static_cast<int>(base64.size()));
  if (size <= 0) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert{d2i_X509(nullptr, &p, size)};
  return cert ? fiscal::CertificateCnpj(cert.get()) : std::string{};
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
  std::string prot = "<protNFe versao=\"4.00\"><infProt>" + Tag("tpAmb", tpAmb) +
                     Tag("verAplic", kVerAplic) + Tag("chNFe", key) + Tag("dhRecbto", NowText());
  if (!nProt.empty()) prot += Tag("nProt", nProt);
  if (!digVal.empty()) prot += Tag("digVal", digVal);
  return prot + Tag("cStat", std::to_string(cStat)) + Tag("xMotivo", xMotivo) +
         "</infProt></protNFe>";
}

std::string Head(const std::string& tpAmb, int cStat, const std::string& xMotivo) {
  return Tag("tpAmb", tpAmb) + Tag("verAplic", kVerAplic) + Tag("cStat", std::to_string(cStat)) +
         Tag("xMotivo", xMotivo);
}

std::string OrDefault(std::string text, const char* fallback) {
  return text.empty() ? fallback : text;
}

// A note of the other environment (252), or a homologation note without the texts the
// standard requires of it (373, 598).
std::optional<std::pair<int, std::string>> EnvironmentRejection(xmlNode* ide, xmlNode* inf,
                                                                const std::string& ambiente) {
  if (Text(Child(ide, "tpAmb")) != ambiente) return std::pair{252, std::string(kAmbienteDiverge)};
  if (ambiente != "2") return std::nullopt;
  if (Text(Path(inf, {"det", "prod", "xProd"})) != fiscal::kXProdHomologacao) {
    return std::pair{373, "Rejeição: Descrição do primeiro item diferente de " +
                              std::string(fiscal::kXProdHomologacao)};
  }
  xmlNode* x_nome = Path(inf, {"dest", "xNome"});
  if (x_nome && Text(x_nome) != fiscal::kXNomeHomologacao) {
    return std::pair{598,
                     "Rejeição: NF-e emitida em ambiente de homologação com Razão Social do "
                     "destinatário diferente de " +
                         std::string(fiscal::kXNomeHomologacao)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Fault> FaultNamed(std::string_view name) {
  auto it = std::ranges::find(kFaultNames, name, &FaultName::name);
  if (it == kFaultNames.end()) return std::nullopt;
  return it->fault;
}

Simulator::Simulator(Options options)
    : options_(std::move(options)), default_fault_(options_.fault) {}

void Simulator::SetDefaultFault(Fault fault) {
  std::lock_guard lock(mutex_);
  default_fault_ = fault;
}

std::string Simulator::NextNumber() {
  // 15 digits: kind, state (simulated as 35), year, sequence.
  char text[32];
  std::snprintf(text, sizeof text, "13526%010lld", ++sequence_);
  return text;
}

Reply Simulator::Handle(std::string_view operation, const std::string& envelope,
                        std::optional<Fault> requested) {
  const fiscal::SoapService* service = fiscal::ServiceNamed(operation);
  if (!service) return {404, SoapFault("Servico desconhecido")};
  const auto message = fiscal::SoapBodyMessage(envelope);
  if (!message) return {500, SoapFault("Envelope SOAP invalido")};
  Fault fault;
  {
    std::lock_guard lock(mutex_);
    fault = requested.value_or(default_fault_);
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
  }
  Reply reply{200, ResultEnvelope(service->operation, answer)};
  reply.drop = fault == Fault::Drop;
  return reply;
}

std::string Simulator::Autorizacao(const std::string& message, Fault fault) {
  XmlDocPtr doc = fiscal::ParseXml(message);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  xmlNode* nfe = Child(root, "NFe");
  xmlNode* ide = Path(nfe, {"infNFe", "ide"});
  const std::string tpAmb = options_.ambiente;
  const std::string cUF = OrDefault(Text(Child(ide, "cUF")), "35");
  auto ret = [&](int cStat, const std::string& xMotivo, const std::string& rest) {
    return Open("retEnviNFe", "4.00") + Head(tpAmb, cStat, xMotivo) + Tag("cUF", cUF) +
           Tag("dhRecbto", NowText()) + rest + "</retEnviNFe>";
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
  if (Text(Child(root, "indSinc")) == "1" && count != 1) {
    return ret(764, "Rejeição: Solicitada resposta síncrona para Lote com mais de uma NF-e", "");
  }
  std::lock_guard lock(mutex_);
  const std::string protNFe = AuthorizeNote(message, tpAmb, fault == Fault::Late);
  if (fault == Fault::Queued) {
    const std::string nRec = NextNumber();
    lots_[nRec] = Lot{options_.pending_polls, std::chrono::steady_clock::now() + options_.t_med,
                      protNFe, tpAmb, cUF};
    return ret(103, "Lote recebido com sucesso",
               "<infRec>" + Tag("nRec", nRec) +
                   Tag("tMed", std::to_string(options_.t_med.count())) + "</infRec>");
  }
  return ret(104, "Lote processado", protNFe);
}

// Called with the lock held.
std::string Simulator::AuthorizeNote(const std::string& message, const std::string& tpAmb,
                                     bool late) {
  XmlDocPtr doc = fiscal::ParseXml(message);
  xmlNode* nfe = Child(xmlDocGetRootElement(doc.get()), "NFe");
  xmlNode* inf = Child(nfe, "infNFe");
  xmlNode* ide = Child(inf, "ide");
  const std::string id = Attr(inf, "Id");
  const std::string key = id.size() > 3 ? id.substr(3) : id;
  auto reject = [&](int cStat, const std::string& xMotivo) {
    return ProtNFe(tpAmb, key, "", "", cStat, xMotivo);
  };
  if (!fiscal::VerifySignature(message))
    return reject(297, "Rejeição: Assinatura difere do calculado");
  const std::string cnpj = Text(Path(inf, {"emit", "CNPJ"}));
  const std::string signer = SignerCnpj(Child(nfe, "Signature"));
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
  const std::string serie = Text(Child(ide, "serie"));
  const std::string nNF = Text(Child(ide, "nNF"));
  char fields[64];
  std::snprintf(fields, sizeof fields, "%s%s%s%03d%09lld", Text(Child(ide, "cUF")).c_str(),
                cnpj.c_str(), Text(Child(ide, "mod")).c_str(), std::atoi(serie.c_str()),
                std::atoll(nNF.c_str()));
  if (key.substr(0, 2) + key.substr(6, 28) != fields) {
    return reject(502,
                  "Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à "
                  "concatenação dos campos correspondentes");
  }
  const NoteRuleContext rules{std::chrono::system_clock::now(), &options_.cscs};
  if (auto rejection = CheckNoteRules(nfe, rules))
    return reject(rejection->cStat, rejection->xMotivo);
  if (auto it = notes_.find(key); it != notes_.end()) {
    return reject(204, "Rejeição: Duplicidade de NF-e [nRec:" + it->second.nProt + "]");
  }
  const std::string number = cnpj + "|" + serie + "|" + nNF;
  if (auto it = numbers_.find(number); it != numbers_.end()) {
    return reject(539, "Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso [chNFe:" +
                           it->second + "]");
  }
  const std::string digVal =
      Text(Path(nfe, {"Signature", "SignedInfo", "Reference", "DigestValue"}));
  const std::string nProt = NextNumber();
  const std::string prot =
      late ? ProtNFe(tpAmb, key, nProt, digVal, 150,
                     "Autorizado o uso da NF-e, autorização concedida fora de prazo")
           : ProtNFe(tpAmb, key, nProt, digVal, 100, "Autorizado o uso da NF-e");
  notes_[key] = Note{cnpj, serie, nNF, prot, nProt, ""};
  numbers_[number] = key;
  return prot;
}

std::string Simulator::RetAutorizacao(const std::string& message) {
  XmlDocPtr doc = fiscal::ParseXml(message);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  const std::string tpAmb = options_.ambiente;
  const std::string nRec = Text(Child(root, "nRec"));
  auto ret = [&](int cStat, const std::string& xMotivo, const std::string& rest) {
    return Open("retConsReciNFe", "4.00") + Tag("tpAmb", tpAmb) + Tag("verAplic", kVerAplic) +
           Tag("nRec", nRec) + Tag("cStat", std::to_string(cStat)) + Tag("xMotivo", xMotivo) +
           Tag("cUF", "35") + Tag("dhRecbto", NowText()) + rest + "</retConsReciNFe>";
  };
  if (!schemas_.Validate(options_.schemas, "consReciNFe_v4.00.xsd", message).empty()) {
    return ret(215, "Rejeição: Falha no schema XML", "");
  }
  if (Text(Child(root, "tpAmb")) != tpAmb) return ret(252, kAmbienteDiverge, "");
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
  const std::string key = Text(Child(root, "chNFe"));
  auto ret = [&](int cStat, const std::string& xMotivo, const std::string& rest) {
    return Open("retConsSitNFe", "4.00") + Head(tpAmb, cStat, xMotivo) +
           Tag("cUF", key.size() == 44 ? key.substr(0, 2) : "35") + Tag("dhRecbto", NowText()) +
           Tag("chNFe", key) + rest + "</retConsSitNFe>";
  };
  if (!schemas_.Validate(options_.schemas, "consSitNFe_v4.00.xsd", message).empty()) {
    return ret(215, "Rejeição: Falha no schema XML", "");
  }
  if (Text(Child(root, "tpAmb")) != tpAmb) return ret(252, kAmbienteDiverge, "");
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
  const std::string cUF = OrDefault(Text(Child(root, "cUF")), "35");
  if (!schemas_.Validate(options_.schemas, "consStatServ_v4.00.xsd", message).empty()) {
    return Open("retConsStatServ", "4.00") + Head(tpAmb, 215, "Rejeição: Falha no schema XML") +
           Tag("cUF", cUF) + Tag("dhRecbto", NowText()) + "</retConsStatServ>";
  }
  if (Text(Child(root, "tpAmb")) != tpAmb) {
    return Open("retConsStatServ", "4.00") + Head(tpAmb, 252, kAmbienteDiverge) + Tag("cUF", cUF) +
           Tag("dhRecbto", NowText()) + "</retConsStatServ>";
  }
  return Open("retConsStatServ", "4.00") + Head(tpAmb, 107, "Serviço em Operação") +
         Tag("cUF", cUF) + Tag("dhRecbto", NowText()) + Tag("tMed", "1") + "</retConsStatServ>";
}

}  // namespace sefaz_sim
