// The courier ticket (/pedido/entregador): template TR_0005 and its filler.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "json/json.h"
#include "report/report.h"
#include "tickets/ticket.h"

namespace tickets {

std::unique_ptr<report::Report> CreateTR_0005();
void FillTR_0005(report::Report& ticket, const json::Value& document, const FillContext& context);
Ticket CourierTicket();

// before, then prices ending in column 32, the gap between them padded with spaces; a line
// that does not fit in 32 columns keeps one space between them.
std::string JoinPadded(std::string_view before, std::string_view prices);

}  // namespace tickets
