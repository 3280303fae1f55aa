// One entry per ticket route.
#include "tickets/ticket_table.h"

#include <algorithm>
#include <array>

namespace tickets {
namespace {

struct RouteTicket {
  std::string_view route;
  Ticket (*make)();
};

// TODO(#4): the order and counter tickets.
constexpr std::array<RouteTicket, 0> kRouteTickets{};

}  // namespace

std::optional<Ticket> FindTicket(std::string_view route) {
  auto it = std::ranges::find(kRouteTickets, route, &RouteTicket::route);
  if (it == kRouteTickets.end()) return std::nullopt;
  return it->make();
}

}  // namespace tickets
