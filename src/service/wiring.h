// Builds the real implementations behind the routes, once per process.
#pragma once

#include <memory>

#include "api/routes.h"
#include "platform/clock.h"

namespace service {

// What the routes share for the life of the process (printer selection, caches).
class ServiceParts {
 public:
  explicit ServiceParts(const platform::Clock& clock);
  ~ServiceParts();
  api::RouteTable Routes();

 private:
  const platform::Clock& clock_;
};

}  // namespace service
