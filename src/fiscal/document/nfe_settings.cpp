// Defaults of the fiscal component.
#include "fiscal/document/nfe_settings.h"

#include "platform/paths.h"

namespace fiscal {

NFeSettings DefaultNFeSettings() {
  NFeSettings settings;
  settings.Files.PathSalvar = platform::HomeDir() / "nfce";
  settings.Files.PathSchemas = platform::DataDir() / "schemas";
  return settings;
}

}  // namespace fiscal
