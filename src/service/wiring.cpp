// The one place that knows which subsystem serves which route.
#include "service/wiring.h"

namespace service {

ServiceParts::ServiceParts(const platform::Clock& clock) : clock_(clock) {}
ServiceParts::~ServiceParts() = default;

api::RouteTable ServiceParts::Routes() {
  (void)clock_;
  return {};
}

}  // namespace service
