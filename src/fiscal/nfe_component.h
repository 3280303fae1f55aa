// The fiscal component: settings, the list of notes, and the steps from a built note to a
// signed, validated NFC-e. One per request; the caches it uses are process-wide.
#pragma once

#include <string>
#include <vector>

#include "fiscal/business_rules.h"
#include "fiscal/certificate.h"
#include "fiscal/endpoints.h"
#include "fiscal/nfe_document.h"
#include "fiscal/nfe_settings.h"
#include "fiscal/schema_validation.h"
#include "platform/clock.h"

namespace fiscal {

class NFeComponent {
 public:
  NFeComponent(const platform::Clock& clock, CertificateCache& certificates, SchemaCache& schemas,
               const EndpointTable& endpoints);

  NFeSettings& Configuracoes() { return settings_; }
  const NFeSettings& Configuracoes() const { return settings_; }
  DanfeSettings& DANFE() { return danfe_; }
  const DanfeSettings& DANFE() const { return danfe_; }

  std::vector<NFe>& NotasFiscais() { return notas_; }
  const std::vector<NFe>& NotasFiscais() const { return notas_; }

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

 private:
  const platform::Clock& clock_;
  CertificateCache& certificates_;
  SchemaCache& schemas_;
  const EndpointTable& endpoints_;
  NFeSettings settings_;
  DanfeSettings danfe_;
  std::vector<NFe> notas_;
};

}  // namespace fiscal
