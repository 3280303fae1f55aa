// The ticket handler frame.
#include "tickets/ticket_route.h"

#include "platform/user_error.h"

namespace tickets {

PrintSettings FillTicket(report::Report& report, const Ticket& ticket, const json::Value& document,
                         const FillContext& context) {
  if (document.kind() != json::Kind::Object) throw platform::UserError("Invalid class typecast");
  const PrintSettings settings = ReadPrintSettings(document);
  report.SetLeftMargin(settings.margem_esq);
  report.SetRightMargin(settings.margem_dir);
  ticket.fill(report, document, context);
  return settings;
}

platform::Answer RunTicket(Printing& printing, const Ticket& ticket,
                           const json::RequestBody& body) {
  std::unique_ptr<report::Report> report = ticket.create();
  const std::shared_ptr<const json::Value> document = body.Document();
  if (!document) return {};
  const PrintSettings settings = FillTicket(
      *report, ticket, *document, FillContext{printing.clock(), platform::Regional::Current()});
  printing.Print(*report, settings.nome, settings.copias);
  return {201, ""};
}

RouteWork TicketRoute(Printing& printing, Ticket ticket) {
  return [&printing, ticket = std::move(ticket)](const json::RequestBody& body) {
    return RunTicket(printing, ticket, body);
  };
}

}  // namespace tickets
