// The component's operations over its notes.
#include "fiscal/component/nfe_component.h"

#include "fiscal/document/qr_code.h"
#include "fiscal/signing/signature.h"
#include "fiscal/xml/nfe_xml_writer.h"
#include "platform/secret.h"
#include "platform/user_error.h"

namespace fiscal {
namespace {

std::string JoinLines(const std::vector<std::string>& lines, std::string_view separator) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += separator;
    text += line;
  }
  return text;
}

}  // namespace

NFeComponent::NFeComponent(const platform::Clock& clock, CertificateCache& certificates,
                           SchemaCache& schemas, const EndpointTable& endpoints)
    : clock_(clock),
      certificates_(certificates),
      schemas_(schemas),
      endpoints_(endpoints),
      settings_(DefaultNFeSettings()) {}

NFeComponent::~NFeComponent() {
  platform::Cleanse(settings_.Certificados.Senha);
  platform::Cleanse(settings_.Geral.CSC);
}

std::string NFeComponent::GerarXML(NFe& nfe) const {
  ComputeAccessKey(nfe, settings_.Geral.CSC);
  nfe.infNFeSupl = BuildInfNFeSupl(nfe, settings_.Geral.IdCSC, settings_.Geral.CSC, endpoints_);
  return InsertInfNFeSupl(WriteNFeXml(nfe), nfe.infNFeSupl);
}

void NFeComponent::CarregarNotas(std::string_view xml) {
  for (LoadedNote& note : LoadNotes(xml)) carregadas_.push_back(std::move(note));
}

std::shared_ptr<const Certificate> NFeComponent::LoadCertificate() {
  return certificates_.Get(settings_.Certificados.ArquivoPFX, settings_.Certificados.Senha,
                           clock_.Now());
}

std::string NFeComponent::ValidarRegrasdeNegocios() {
  RuleContext context{.now = clock_.Now(), .certificate_cnpj = std::nullopt};
  try {
    context.certificate_cnpj = LoadCertificate()->Cnpj();
  } catch (const platform::UserError&) {
    // Signing reports the certificate's own failure; the other rules still apply.
  }
  std::vector<std::string> lines;
  for (const NFe& nfe : notas_) {
    for (std::string& line : CheckBusinessRules(nfe, context)) lines.push_back(std::move(line));
  }
  return JoinLines(lines, "\n");
}

std::string NFeComponent::Assinar(NFe& nfe) {
  const std::string signed_xml = SignElement(GerarXML(nfe), "infNFe", *LoadCertificate());
  Validar(signed_xml);
  return signed_xml;
}

void NFeComponent::Validar(const std::string& signed_xml) {
  const auto problems =
      schemas_.Validate(settings_.Arquivos.PathSchemas, "nfe_v4.00.xsd", signed_xml);
  if (!problems.empty()) {
    throw platform::UserError("Falha no schema XML da NFC-e: " + JoinLines(problems, "; "));
  }
}

}  // namespace fiscal
