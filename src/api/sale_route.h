// The sale route /pedido/nfce: the connectivity probe decides between issuing the NFC-e and
// printing the non-fiscal receipt.
#pragma once

#include <functional>
#include <string>

#include "api/routes.h"
#include "platform/answer.h"

namespace tickets {
class Printing;
}

namespace api {

// The answer of a receipt printed offline.
inline constexpr const char* kNonFiscalPrinted = R"({"Status" : "Cupom Nao Fiscal Impresso"})";

// probe runs first on every request. Online, the body goes to online, whose failures are bare
// texts; offline, the non-fiscal receipt prints on printing.
RouteWork SaleRoute(tickets::Printing& printing, std::function<bool()> probe, RouteWork online);

// The offline branch: parse (else the error answer "JSON Invalido!"), read imp, fill and print
// the receipt; 201 with kNonFiscalPrinted, or 500 with the error answer.
platform::Answer PrintNonFiscalReceipt(tickets::Printing& printing, const json::RequestBody& body);

}  // namespace api
