// The payment block.
#include "tickets/payment_block.h"

#include <algorithm>

#include "platform/user_error.h"
#include "report/text.h"
#include "tickets/document_reads.h"

namespace tickets {
namespace {

using report::MoneyText;

constexpr size_t kItemLineWidth = 37;

std::string WithoutQuotes(std::string text) {
  std::erase(text, '"');
  return text;
}

void AddPaymentItems(report::Report& ticket, const json::Value& items) {
  ticket.ClearMemo("rlMemoItemsPag");
  const auto& elements = items.elements();
  // Only a list that starts with an object is read at all.
  if (elements.empty() || elements.front().kind() != json::Kind::Object) return;
  for (const json::Value& element : elements) {
    ticket.AddLine("rlMemoItemsPag", PaymentItemLine(element));
  }
}

void AddPaymentMethods(report::Report& ticket, const json::Value& formas,
                       const FillContext& context) {
  ticket.ClearMemo("mMeioPagamento");
  ticket.ClearMemo("mPagamento");
  for (const json::Value& element : formas.elements()) {
    const json::Value& forma = AsObject(element);
    ticket.AddLine("mMeioPagamento", json::GetValue<std::string>(forma, "forma", context.regional));
    ticket.AddLine("mPagamento",
                   MoneyText(json::GetValue<double>(forma, "valor", context.regional)));
  }
}

void AddAccountHolder(report::Report& ticket, const json::Value& pagamento,
                      const FillContext& context) {
  const auto& regional = context.regional;
  ticket.ClearMemo("RLMemo1");
  const auto titular = json::GetValue<std::string>(pagamento, "titularConta", regional);
  if (report::Trim(titular).empty()) return;
  ticket.AddLine("RLMemo1", "Titular: " + report::Utf16Left(titular, 30));
  if (json::GetValue<std::string>(pagamento, "verSaldo", regional) == "S") {
    const double saldo = json::GetValue<double>(pagamento, "saldo", regional);
    ticket.AddLine("RLMemo1",
                   "Saldo Atual: R$ " + report::GroupedNumber(saldo, regional.thousands_separator,
                                                              regional.decimal_separator, 13));
  }
  for (int i = 0; i < 3; ++i) ticket.AddLine("RLMemo1", ".");
  ticket.AddLine("RLMemo1", "ASSINATURA: ");
}

void AddInstalments(report::Report& ticket, const json::Value& parcelas,
                    const FillContext& context) {
  const auto& regional = context.regional;
  ticket.ClearMemo("mParcela");
  ticket.ClearMemo("mParcValor");
  for (const json::Value& element : parcelas.elements()) {
    const json::Value& parcela = AsObject(element);
    const auto numero = json::GetValue<std::string>(parcela, "nroParcela", regional);
    const auto vencimento = json::GetValue<std::string>(parcela, "venctoParcela", regional);
    const double valor = json::GetValue<double>(parcela, "vlrParcela", regional);
    ticket.AddLine("mParcela", "Parcela n°:" + numero + "  Venc.: " + vencimento);
    ticket.AddLine("mParcValor", MoneyText(valor));
  }
}

}  // namespace

std::string PaymentItemLine(const json::Value& element) {
  const json::Value& item = AsObject(element);
  if (item.members().empty()) throw platform::UserError("Argument out of range");
  const auto& [member_name, member_value] = item.members().front();
  const std::string name = WithoutQuotes(member_name);
  const std::string value = WithoutQuotes(JsonText(member_value));
  const size_t used = report::Utf16Length(name) + report::Utf16Length(value);
  return name + std::string(used < kItemLineWidth ? kItemLineWidth - used : 0, ' ') + value;
}

void FillPaymentBlock(report::Report& ticket, const json::Value& document,
                      const FillContext& context) {
  const auto& regional = context.regional;
  const json::Value& pagamento = json::GetValue<json::Object>(document, "pagamento", regional);
  ticket.SetCaption("lTotal", MoneyText(json::GetValue<double>(pagamento, "total", regional)));
  ticket.SetCaption("lTroco", MoneyText(json::GetValue<double>(pagamento, "troco", regional)));
  AddPaymentItems(ticket, json::GetValue<json::Array>(pagamento, "items", regional));
  AddPaymentMethods(ticket, json::GetValue<json::Array>(pagamento, "formaPagamento", regional),
                    context);
  AddAccountHolder(ticket, pagamento, context);
  AddInstalments(ticket, json::GetValue<json::Array>(pagamento, "parcelas", regional), context);
}

}  // namespace tickets
