// The ticket kind behind each ticket route, for the service and the preview command.
#pragma once

#include <optional>
#include <string_view>

#include "tickets/ticket.h"

namespace tickets {

// The ticket of a route as the API names it ("/pedido"), or nothing for other routes.
std::optional<Ticket> FindTicket(std::string_view route);

}  // namespace tickets
