// SOAP 1.2 envelopes of the NF-e web services (no header since layout 4.00).
#include "fiscal/webservice/soap.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "fiscal/signing/signature_init.h"
#include "fiscal/webservice/webservice_messages.h"
#include "fiscal/xml/xml_doc.h"
#include "fiscal/xml/xml_read.h"
#include "platform/free_with.h"

namespace fiscal {
namespace {

using platform::FreeWith;
using XmlBufferPtr = std::unique_ptr<xmlBuffer, FreeWith<xmlBufferFree>>;

constexpr std::string_view kNfeNs = "http://www.portalfiscal.inf.br/nfe";
constexpr std::string_view kSoap12Ns = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kSoap11Ns = "http://schemas.xmlsoap.org/soap/envelope/";

constexpr std::array kServices{
    SoapService{SoapOperation::NFeAutorizacao4, "NFeAutorizacao4", "NfeAutorizacao",
                "http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4", "nfeAutorizacaoLote",
                "enviNFe", "retEnviNFe"},
    SoapService{SoapOperation::NFeRetAutorizacao4, "NFeRetAutorizacao4", "NfeRetAutorizacao",
                "http://www.portalfiscal.inf.br/nfe/wsdl/NFeRetAutorizacao4",
                "nfeRetAutorizacaoLote", "consReciNFe", "retConsReciNFe"},
    SoapService{SoapOperation::NFeConsultaProtocolo4, "NFeConsultaProtocolo4",
                "NfeConsultaProtocolo",
                "http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4", "nfeConsultaNF",
                "consSitNFe", "retConsSitNFe"},
    SoapService{SoapOperation::NFeRecepcaoEvento4, "NFeRecepcaoEvento4", "RecepcaoEvento",
                "http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4", "nfeRecepcaoEvento",
                "envEvento", "retEnvEvento"},
    SoapService{SoapOperation::NFeStatusServico4, "NFeStatusServico4", "NfeStatusServico",
                "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4", "nfeStatusServicoNF",
                "consStatServ", "retConsStatServ"},
    SoapService{SoapOperation::NFeInutilizacao4, "NFeInutilizacao4", "NfeInutilizacao",
                "http://www.portalfiscal.inf.br/nfe/wsdl/NFeInutilizacao4", "nfeInutilizacaoNF",
                "inutNFe", "retInutNFe"},
};

bool DeclaresDefaultNs(const xmlNode* node) {
  for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) {
    if (!ns->prefix) return true;
  }
  return false;
}

}  // namespace

std::string StandaloneElement(const xmlNode* node) {
  XmlDocPtr doc{xmlNewDoc(BAD_CAST "1.0")};
  xmlNode* copy = doc ? xmlDocCopyNode(const_cast<xmlNode*>(node), doc.get(), 1) : nullptr;
  if (!copy) return {};
  xmlDocSetRootElement(doc.get(), copy);
  XmlBufferPtr buffer{xmlBufferCreate()};
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
  if (!save) return {};
  xmlSaveTree(save, copy);
  xmlSaveClose(save);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<size_t>(xmlBufferLength(buffer.get())));
}

namespace {

// SOAP 1.2 Reason/Text, or SOAP 1.1 faultstring.
std::string FaultReason(const xmlNode* fault) {
  const xmlNode* reason_node = ChildElement(fault, "Reason");
  reason_node =
      reason_node ? ChildElement(reason_node, "Text") : ChildElement(fault, "faultstring");
  std::string reason = Text(reason_node ? reason_node : fault);
  std::replace_if(
      reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return reason;
}

}  // namespace

const SoapService& ServiceOf(SoapOperation operation) {
  return *std::ranges::find(kServices, operation, &SoapService::operation);
}

const SoapService* ServiceNamed(std::string_view name) {
  auto it = std::ranges::find(kServices, name, &SoapService::name);
  return it == kServices.end() ? nullptr : &*it;
}

std::string SoapContentType(const SoapService& service) {
  return "application/soap+xml; charset=utf-8; action=\"" + std::string(service.wsdl_ns) + "/" +
         std::string(service.method) + "\"";
}

std::string SoapEnvelope(const SoapService& service, std::string_view message) {
  std::string envelope =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope "
      "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><nfeDadosMsg "
      "xmlns=\"";
  envelope += service.wsdl_ns;
  envelope += "\">";
  envelope += WithoutXmlDeclaration(message);
  envelope += "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
  return envelope;
}

std::optional<std::string> SoapBodyMessage(std::string_view envelope, std::string* fault) {
  EnsureXmlLibraries();
  XmlDocPtr doc = ParseXml(envelope, nullptr);
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!IsElement(root, "Envelope") ||
      (NamespaceUri(root) != kSoap12Ns && NamespaceUri(root) != kSoap11Ns)) {
    return std::nullopt;
  }
  const xmlNode* wrapper = FirstChildElement(ChildElement(root, "Body"));
  if (!wrapper) return std::nullopt;
  if (IsElement(wrapper, "Fault")) {
    if (fault) *fault = FaultReason(wrapper);
    return std::nullopt;
  }
  // Some authorities answer without the wrapper; the message is in the NF-e namespace.
  const xmlNode* message = NamespaceUri(wrapper) == kNfeNs ? wrapper : FirstChildElement(wrapper);
  if (!message) return std::nullopt;
  // The bytes as they came keep every signature inside intact; a copy is only for messages
  // that lean on namespaces declared around them or arrive in another encoding.
  const bool utf8 = !doc->encoding || xmlStrcasecmp(doc->encoding, BAD_CAST "UTF-8") == 0;
  if (utf8 && DeclaresDefaultNs(message) && message->ns && !message->ns->prefix) {
    std::string raw = RawElement(envelope, LocalName(message));
    if (!raw.empty()) return raw;
  }
  return StandaloneElement(message);
}

std::vector<std::string> RawElements(std::string_view xml, std::string_view name) {
  std::vector<std::string> found;
  const std::string open = std::string("<").append(name);
  const std::string close = std::string("</").append(name).append(">");
  size_t start = xml.find(open);
  while (start != std::string_view::npos) {
    const size_t after = start + open.size();
    const char next = after < xml.size() ? xml[after] : '\0';
    if (next != '>' && next != '/' && !std::isspace(static_cast<unsigned char>(next))) {
      start = xml.find(open, after);
      continue;
    }
    const size_t tag_end = xml.find('>', after);
    if (tag_end == std::string_view::npos) break;
    size_t end = tag_end + 1;
    if (xml[tag_end - 1] != '/') {
      const size_t close_at = xml.find(close, tag_end);
      if (close_at == std::string_view::npos) break;
      end = close_at + close.size();
    }
    found.emplace_back(xml.substr(start, end - start));
    start = xml.find(open, end);
  }
  return found;
}

std::string RawElement(std::string_view xml, std::string_view name) {
  auto found = RawElements(xml, name);
  return found.empty() ? std::string{} : std::move(found.front());
}

}  // namespace fiscal
