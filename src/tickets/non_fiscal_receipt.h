// The non-fiscal sale receipt (offline branch of /pedido/nfce): template TR_0008 and its filler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/json.h"
#include "report/report.h"
#include "tickets/ticket.h"

namespace tickets {

std::unique_ptr<report::Report> CreateTR_0008();
void FillTR_0008(report::Report& ticket, const json::Value& document, const FillContext& context);
Ticket NonFiscalReceipt();

// The product code with at least six digits, zero-padded: 42 -> "000042", -5 -> "-000005".
std::string ProductCode(int32_t code);

// The name printed for a payment kind (tipoReceb); empty for 6, 7 and codes outside the table.
std::string_view PaymentKindName(int32_t code);

// The fixed bar code at the foot of the receipt.
inline constexpr std::string_view kReceiptBarcode = "7891194007264";

}  // namespace tickets
