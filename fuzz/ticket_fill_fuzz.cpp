// Each request document through its ticket's filler, without laying out or printing: the first
// byte picks the ticket, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "json/request_body.h"
#include "platform/clock.h"
#include "platform/regional.h"
#include "tickets/ticket_route.h"
#include "tickets/ticket_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kRoutes[] = {"/pedido", "/pedido/balcao", "/pedido/entregador",
                                        "/pedido/nfce"};
  if (size < 1) return 0;
  const auto ticket = tickets::FindTicket(kRoutes[data[0] % 4]);
  const json::RequestBody body(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const auto document = body.Document();
  if (!ticket || !document) return 0;
  static const platform::SystemClock clock;
  platform::Regional regional;
  regional.decimal_separator = ',';
  try {
    auto report = ticket->create();
    tickets::FillTicket(*report, *ticket, *document, tickets::FillContext{clock, regional});
  } catch (const std::exception&) {
  }
  return 0;
}
