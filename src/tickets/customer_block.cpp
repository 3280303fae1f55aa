// The customer block.
#include "tickets/customer_block.h"

#include <array>

namespace tickets {

void FillCustomerBlock(report::Report& ticket, std::string_view target, const json::Value& document,
                       const FillContext& context) {
  // Printed as sent: no masks on the tax number or the telephones.
  static constexpr std::array kOptionalLines{"endereco", "bairro",  "cidade",      "cpfCnpj",
                                             "fone",     "celular", "complemento", "obs"};
  const auto& regional = context.regional;
  const json::Value& cliente = json::GetValue<json::Object>(document, "cliente", regional);
  ticket.ClearMemo(target);
  const auto codigo = json::GetValue<std::string>(cliente, "codigo", regional);
  const auto nome = json::GetValue<std::string>(cliente, "nome", regional);
  ticket.AddLine(target, codigo + " " + nome);
  for (const char* member : kOptionalLines) {
    const auto text = json::GetValue<std::string>(cliente, member, regional);
    if (!text.empty()) ticket.AddLine(target, text);
  }
}

}  // namespace tickets
