// Fills a ticket template from a JSON text with a fixed clock and Brazilian regional settings.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>

#include "json/json.h"
#include "platform/user_error.h"
#include "report/report.h"
#include "tickets/ticket.h"

namespace tickets::testing {

inline const platform::Regional& Brazil() {
  static const platform::Regional regional = platform::Regional::FromLocale("pt_BR.UTF-8");
  return regional;
}

inline const platform::FixedClock& NineMarch() {
  setenv("TZ", "UTC", 1);
  tzset();
  static const platform::FixedClock clock(std::chrono::sys_days{std::chrono::year{2024} / 3 / 9} +
                                          std::chrono::hours{14} + std::chrono::minutes{5} +
                                          std::chrono::seconds{7});
  return clock;
}

// The filled template, or the failure's message in error.
struct Filled {
  std::unique_ptr<report::Report> ticket;
  std::string error;
};

inline Filled Fill(const Ticket& kind, const std::string& document_text) {
  Filled filled{kind.create(), ""};
  const auto document = json::ParseJSONValue(document_text);
  if (!document) {
    ADD_FAILURE() << "test document is not JSON: " << document_text;
    return filled;
  }
  try {
    kind.fill(*filled.ticket, *document, FillContext{NineMarch(), Brazil()});
  } catch (const platform::UserError& e) {
    filled.error = e.what();
  }
  return filled;
}

}  // namespace tickets::testing
