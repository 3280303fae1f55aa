// The counter ticket (/pedido/balcao): template TR_0002 and its filler.
#pragma once

#include <memory>

#include "json/json.h"
#include "report/report.h"
#include "tickets/ticket.h"

namespace tickets {

std::unique_ptr<report::Report> CreateTR_0002();
void FillTR_0002(report::Report& ticket, const json::Value& document, const FillContext& context);
Ticket CounterTicket();

// The fixed column heading over the items of the counter and courier tickets.
constexpr std::string_view kColumnHeading =
    "    QTD    |    DESCR    |     VL UNT    |     VL TOTAL R$  ";

}  // namespace tickets
