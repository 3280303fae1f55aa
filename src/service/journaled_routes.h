// Every failure answer (500) leaves a line in the journal: the route, the status and the
// answer's message. Never the request's body: it holds customers' data and the certificate's
// password. Failures of the NFC-e routes also go to the service's status line.
#pragma once

#include <string>

#include "api/routes.h"
#include "platform/clock.h"
#include "service/service_status.h"

namespace service {

api::RouteTable JournaledRoutes(api::RouteTable routes, ServiceStatus& status,
                                const platform::Clock& clock);

// The answer as one journal line: control characters as \xHH, cut after 300 bytes.
std::string OneLine(const std::string& text);

}  // namespace service
