// Route bodies of the cancellation and the reprint.
#include "nfce/issued_note_routes.h"

#include <memory>

#include "json/json.h"

namespace nfce {

platform::Answer CancelNote(const FiscalServices& services, const std::string& body) {
  TNfce nfce(services);
  return {201, nfce.GerarCancelamentoNFCE(body)};
}

platform::Answer ReprintNote(const FiscalServices& services, const std::string& body) {
  const std::unique_ptr<json::Value> document = json::ParseJSONValue(body);
  if (!document) return {200, ""};
  TNfce nfce(services);
  const json::Value& imp = json::GetValue<json::Object>(*document, "imp");
  const int32_t margem_dir = json::GetValue<int32_t>(imp, "margemDir");
  const int32_t margem_esq = json::GetValue<int32_t>(imp, "margemEsq");
  std::string nome = json::GetValue<std::string>(imp, "nome");
  nfce.IMP(std::move(nome));
  nfce.MargemDir(margem_dir);
  nfce.MargemEsq(margem_esq);
  nfce.ReimprimirNFCE(json::GetValue<std::string>(*document, "xml"));
  return {200, ""};
}

}  // namespace nfce
