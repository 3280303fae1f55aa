// A ticket kind: how to create its template and how to fill it from a request document.
#pragma once

#include <functional>
#include <memory>

#include "json/json.h"
#include "platform/clock.h"
#include "platform/regional.h"
#include "report/report.h"

namespace tickets {

struct FillContext {
  const platform::Clock& clock;
  const platform::Regional& regional;
};

struct Ticket {
  std::function<std::unique_ptr<report::Report>()> create;
  // Reads the document and fills the template; throws platform::UserError on a bad document.
  std::function<void(report::Report&, const json::Value&, const FillContext&)> fill;
};

}  // namespace tickets
