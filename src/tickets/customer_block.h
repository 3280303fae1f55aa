// The customer block of the counter and courier tickets, composed from "cliente".
#pragma once

#include <string_view>

#include "json/json.h"
#include "report/report.h"
#include "tickets/ticket.h"

namespace tickets {

// Into the memo named target: "codigo nome", then each non-empty field on its own line.
void FillCustomerBlock(report::Report& ticket, std::string_view target, const json::Value& document,
                       const FillContext& context);

}  // namespace tickets
