// Dry run of an emission, for people and tests.
#include "nfce/dry_run.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "fiscal/document/endpoints.h"
#include "fiscal/document/resp_tec.h"
#include "fiscal/document/tax_environment.h"
#include "fiscal/signing/certificate.h"
#include "fiscal/signing/schema_validation.h"
#include "nfce/emission_answers.h"
#include "nfce/tnfce.h"
#include "platform/clock.h"
#include "platform/user_error.h"

namespace nfce {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw platform::UserError("Arquivo da venda nao encontrado: " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int RunNfceXml(const std::string& sale_file) {
  try {
    auto body = json::ParseJSONValue(ReadFile(sale_file));
    if (!body) throw platform::UserError("JSON Invalido!");
    platform::SystemClock clock;
    fiscal::CertificateCache certificates;
    fiscal::SchemaCache schemas;
    FiscalServices services{clock, certificates, schemas, fiscal::EndpointTable::Shipped()};
    // The same environment as the service's: a trial note carries tpAmb 2 and its QR code
    // points at the homologation consultation page.
    services.webservice.ambiente = fiscal::ConfiguredEnvironment();
    services.resp_tec = fiscal::RespTec::FromEnvironment();
    TNfce nfce(services);
    nfce.CarregaDados(std::move(body));
    const SignedNote note = nfce.SignNote();
    if (!note.erros.empty()) {
      std::cerr << MontarErros(note.erros) << '\n';
      return 1;
    }
    std::cout << note.xml << '\n';
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}

}  // namespace nfce
