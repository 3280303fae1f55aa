// The fiscal component: settings, the list of notes, and the steps from a built note to a
// signed, validated NFC-e. One per request; the caches it uses are process-wide.
#pragma once

#include <string>
#include <vector>

#include "fiscal/document/business_rules.h"
#include "fiscal/document/endpoints.h"
#include "fiscal/document/nfe_document.h"
#include "fiscal/document/nfe_settings.h"
#include "fiscal/signing/certificate.h"
#include "fiscal/signing/schema_validation.h"
#include "fiscal/webservice/note_loading.h"
#include "fiscal/webservice/webservice.h"
#include "fiscal/webservice/webservice_event.h"
#include "platform/clock.h"

namespace fiscal {

class NFeComponent {
 public:
  NFeComponent(const platform::Clock& clock, CertificateCache& certificates, SchemaCache& schemas,
               const EndpointTable& endpoints);
  // Wipes the certificate password and the CSC of the settings.
  ~NFeComponent();
  NFeComponent(const NFeComponent&) = delete;
  NFeComponent& operator=(const NFeComponent&) = delete;

  NFeSettings& Configuracoes() { return settings_; }
  const NFeSettings& Configuracoes() const { return settings_; }
  DanfeSettings& DANFE() { return danfe_; }
  const DanfeSettings& DANFE() const { return danfe_; }

  std::vector<NFe>& NotasFiscais() { return notas_; }
  const std::vector<NFe>& NotasFiscais() const { return notas_; }
  // Notes loaded from XML, kept as they came: never rebuilt nor signed again.
  std::vector<LoadedNote>& NotasCarregadas() { return carregadas_; }
  const std::vector<LoadedNote>& NotasCarregadas() const { return carregadas_; }
  // Adds every note the text holds; throws UserError when it is not well-formed.
  void CarregarNotas(std::string_view xml);

  // Computes the note's key (cNF keyed by the CSC) and infNFeSupl, and returns the whole
  // note before signing.
  std::string GerarXML(NFe& nfe) const;
  // The business rules over every note, one message per line ("\n"); empty when all hold.
  std::string ValidarRegrasdeNegocios();
  // GerarXML, then signs with the configured certificate, adds infNFeSupl and validates
  // against the configured schemas. Returns the signed NFe; throws UserError on failure.
  std::string Assinar(NFe& nfe);
  // Schema validation of a signed NFe; throws UserError listing the failing elements.
  void Validar(const std::string& signed_xml);

  std::shared_ptr<const Certificate> LoadCertificate();

  // The cancellation (110111) of a loaded note with the configured certificate, environment,
  // schemas and save folder, sent to the authority of the key's state at `target` (its base
  // address, trust store and time-outs). Throws for every failure before an answer.
  EventOutcome EnviarCancelamento(const LoadedNote& note, const std::string& xJust,
                                  WebServiceTarget target);

 private:
  const platform::Clock& clock_;
  CertificateCache& certificates_;
  SchemaCache& schemas_;
  const EndpointTable& endpoints_;
  NFeSettings settings_;
  DanfeSettings danfe_;
  std::vector<NFe> notas_;
  std::vector<LoadedNote> carregadas_;
};

}  // namespace fiscal
