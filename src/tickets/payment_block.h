// The payment block of the counter and courier tickets, composed from "pagamento": total,
// change, payment items, payment methods, the account holder's signature block, instalments.
#pragma once

#include "json/json.h"
#include "report/report.h"
#include "tickets/ticket.h"

namespace tickets {

// Fills lTotal, lTroco, rlMemoItemsPag, mMeioPagamento, mPagamento, RLMemo1, mParcela and
// mParcValor.
void FillPaymentBlock(report::Report& ticket, const json::Value& document,
                      const FillContext& context);

// One payment item line: the element's first member, its name at the left and its value as
// JSON text ending at column 37, double quotes removed.
std::string PaymentItemLine(const json::Value& element);

}  // namespace tickets
