// One entry per ticket route.
#include "tickets/ticket_table.h"

#include <algorithm>
#include <array>

#include "tickets/counter_ticket.h"
#include "tickets/courier_ticket.h"
#include "tickets/non_fiscal_receipt.h"
#include "tickets/order_ticket.h"

namespace tickets {
namespace {

struct RouteTicket {
  std::string_view route;
  Ticket (*make)();
};

constexpr std::array kRouteTickets{
    RouteTicket{"/pedido", OrderTicket},
    RouteTicket{"/pedido/balcao", CounterTicket},
    RouteTicket{"/pedido/entregador", CourierTicket},
    RouteTicket{"/pedido/nfce", NonFiscalReceipt},
};

}  // namespace

std::optional<Ticket> FindTicket(std::string_view route) {
  auto it = std::ranges::find(kRouteTickets, route, &RouteTicket::route);
  if (it == kRouteTickets.end()) return std::nullopt;
  return it->make();
}

}  // namespace tickets
