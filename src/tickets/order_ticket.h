// The order ticket (/pedido): template TR_0001 and its filler.
#pragma once

#include <memory>

#include "json/json.h"
#include "report/report.h"
#include "tickets/ticket.h"

namespace tickets {

std::unique_ptr<report::Report> CreateTR_0001();
void FillTR_0001(report::Report& ticket, const json::Value& document, const FillContext& context);
Ticket OrderTicket();

}  // namespace tickets
