// The online branch of /pedido/nfce.
#include "nfce/emissao_route.h"

#include <exception>
#include <memory>

#include "json/json.h"
#include "platform/user_error.h"

namespace nfce {

platform::Answer EmitirNfce(const FiscalServices& services, const json::RequestBody& body) {
  try {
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
    return {200, nfce.GerarNfce(imprimir)};
  } catch (const std::exception& e) {
    return {500, e.what()};
  }
}

}  // namespace nfce
