// Defaults of the fiscal component.
#include "fiscal/document/nfe_settings.h"

#include "platform/paths.h"

namespace fiscal {

NFeSettings DefaultNFeSettings() {
  NFeSettings settings;
  settings.Arquivos.PathSalvar = platform::HomeDir() / "nfce";
  settings.Arquivos.PathSchemas = platform::DataDir() / "schemas";
  return settings;
}

}  // namespace fiscal
