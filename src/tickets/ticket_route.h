// The ticket handler frame shared by the ticket routes, and the route works the service wires.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json/request_body.h"
#include "platform/answer.h"
#include "tickets/print_settings.h"
#include "tickets/printing.h"
#include "tickets/ticket.h"

namespace tickets {

// Steps 3 to 5 of the frame on a parsed document: check it is an object, read imp, set the
// margins and fill. Returns the print settings.
PrintSettings FillTicket(report::Report& report, const Ticket& ticket, const json::Value& document,
                         const FillContext& context);

// Same shape as api::RouteWork.
using RouteWork = std::function<platform::Answer(const json::RequestBody& body)>;

// Create the template, parse, read imp, set the margins, fill, select the printer and print:
// 201 with an empty body; a body that does not parse does nothing and keeps the default answer
// (200, empty). Every failure escapes, for the route table's error style (the ticket routes' is
// the error answer {"erro":...}) to answer.
platform::Answer RunTicket(Printing& printing, const Ticket& ticket, const json::RequestBody& body);

// The route work of one ticket kind bound to the process-wide printing object.
RouteWork TicketRoute(Printing& printing, Ticket ticket);

}  // namespace tickets
