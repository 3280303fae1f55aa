// The sale route.
#include "api/sale_route.h"

#include "json/json.h"
#include "platform/regional.h"
#include "platform/user_error.h"
#include "tickets/non_fiscal_receipt.h"
#include "tickets/printing.h"
#include "tickets/ticket_route.h"

namespace api {

platform::Answer PrintNonFiscalReceipt(tickets::Printing& printing, const json::RequestBody& body) {
  try {
    const tickets::Ticket receipt = tickets::NonFiscalReceipt();
    std::unique_ptr<report::Report> report = receipt.create();
    const std::shared_ptr<const json::Value> document = body.Document();
    if (!document) throw platform::UserError("JSON Invalido!");
    const tickets::PrintSettings settings =
        tickets::FillTicket(*report, receipt, *document,
                            tickets::FillContext{printing.clock(), platform::Regional::Current()});
    printing.Print(*report, settings.nome, settings.copias);
    return {201, kNonFiscalPrinted};
  } catch (const std::exception& e) {
    return {500, json::ErrorJson(e.what())};
  }
}

RouteWork SaleRoute(tickets::Printing& printing, std::function<bool()> probe, RouteWork online) {
  return [&printing, probe = std::move(probe),
          online = std::move(online)](const json::RequestBody& body) {
    // Asked before the body is read, on every request: nothing of an earlier answer is kept.
    if (probe()) return online(body);
    return PrintNonFiscalReceipt(printing, body);
  };
}

}  // namespace api
