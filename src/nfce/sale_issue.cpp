// The online branch of /pedido/nfce.
#include "nfce/sale_issue.h"

#include <memory>

#include "json/json.h"
#include "platform/user_error.h"

namespace nfce {

platform::Answer IssueSale(const FiscalServices& services, const json::RequestBody& body,
                           const std::function<std::string(TNfce& nfce, bool print)>& issue) {
  std::shared_ptr<const json::Value> document = body.Document();
  if (!document) throw platform::UserError("JSON Invalido!");
  const json::Value& imp = json::GetValue<json::Object>(*document, "imp");
  std::string nome = json::GetValue<std::string>(imp, "nome");
  const int32_t margem_dir = json::GetValue<int32_t>(imp, "margemDir");
  const int32_t margem_esq = json::GetValue<int32_t>(imp, "margemEsq");
  bool imprimir = true;
  json::TryGetValue(imp, "imprimir", imprimir);

  TNfce nfce(services);
  nfce.CarregaDados(std::move(document));
  nfce.IMP(std::move(nome));
  nfce.MargemDir(margem_dir);
  nfce.MargemEsq(margem_esq);
  return {200, issue(nfce, imprimir)};
}

platform::Answer IssueOnline(const FiscalServices& services, const json::RequestBody& body) {
  return IssueSale(services, body, [](TNfce& nfce, bool print) { return nfce.GerarNfce(print); });
}

}  // namespace nfce
