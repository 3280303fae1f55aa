// Item loading: a member that is absent or unreadable leaves its default.
#include "nfce/records.h"

#include <utility>

namespace nfce {
namespace {

void Text(const json::Value& body, const char* name, std::string& field) {
  json::TryGetValue(body, name, field);  // empties the field when it fails
}

void Number(const json::Value& body, const char* name, double& field) {
  field = 0;
  json::TryGetValue(body, name, field);
}

}  // namespace

void TProduto::InserirDados(const json::Value& ABody) {
  const std::pair<const char*, std::string*> texts[] = {{"codProd", &codProd},
                                                        {"codBarras", &codBarras},
                                                        {"descricao", &descricao},
                                                        {"ncm", &ncm},
                                                        {"cfopDentro", &cfopDentro},
                                                        {"cest", &cest},
                                                        {"cst", &cst},
                                                        {"csosn", &csosn},
                                                        {"cstPis", &cstPis},
                                                        {"cstCofins", &cstCofins},
                                                        {"observ", &observ},
                                                        {"unidade", &unidade}};
  for (const auto& [name, field] : texts) Text(ABody, name, *field);
  const std::pair<const char*, double*> numbers[] = {{"quantidade", &quantidade},
                                                     {"vlrUnit", &vlrUnit},
                                                     {"vlrIcms", &vlrIcms},
                                                     {"vlrSubst", &vlrSubst},
                                                     {"vlrIpi", &vlrIpi},
                                                     {"vlrIss", &vlrIss},
                                                     {"vlrBaseIcms", &vlrBaseIcms},
                                                     {"vlrBaseSubst", &vlrBaseSubst},
                                                     {"taxaIcms", &taxaIcms},
                                                     {"porcPis", &porcPis},
                                                     {"porcCofins", &porcCofins},
                                                     {"vlrTotal", &vlrTotal},
                                                     {"vlrAcrescimo", &vlrAcrescimo},
                                                     {"vlrDesconto", &vlrDesconto}};
  for (const auto& [name, field] : numbers) Number(ABody, name, *field);
}

}  // namespace nfce
