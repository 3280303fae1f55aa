// Reads the issuing environment from the process environment.
#include "fiscal/document/tax_environment.h"

#include <string>

#include "platform/paths.h"
#include "platform/user_error.h"

namespace fiscal {

TaxEnvironment ConfiguredEnvironment() {
  const std::string value = platform::EnvOr("ZANDOVA_AMBIENTE", "1");
  if (value == "1") return TaxEnvironment::taProducao;
  if (value == "2") return TaxEnvironment::taHomologacao;
  throw platform::UserError("ZANDOVA_AMBIENTE invalido: \"" + value +
                            "\" (1 = producao, 2 = homologacao)");
}

bool IsOfEnvironment(std::string_view tpAmb, TaxEnvironment ambiente) {
  return tpAmb.empty() || tpAmb == std::to_string(static_cast<int>(ambiente));
}

std::string_view EnvironmentDescription(TaxEnvironment ambiente) {
  return ambiente == TaxEnvironment::taHomologacao
             ? "Ambiente 2 (homologacao): NFC-e de teste, sem valor fiscal"
             : "Ambiente 1 (producao): cada NFC-e autorizada e uma nota fiscal real";
}

}  // namespace fiscal
