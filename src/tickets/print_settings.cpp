// Reading of the print settings.
#include "tickets/print_settings.h"

namespace tickets {

PrintSettings ReadPrintSettings(const json::Value& document) {
  const json::Value& imp = json::GetValue<json::Object>(document, "imp");
  PrintSettings settings;
  settings.nome = json::GetValue<std::string>(imp, "nome");
  settings.copias = json::GetValue<int32_t>(imp, "copias");
  settings.margem_dir = json::GetValue<int32_t>(imp, "margemDir");
  settings.margem_esq = json::GetValue<int32_t>(imp, "margemEsq");
  return settings;
}

}  // namespace tickets
