// A front-end route's work answered as the route table answers it, for tests that call a route's
// work without a server: the works let their failures escape, and only the table shapes them.
#pragma once

#include <string_view>
#include <utility>

#include "api/routes.h"

namespace test_support {

// The work as the front-end route of `path` runs it (api::RouteTable::Post, then api::RunRoute):
// its answer, or 500 in that route's error style for a failure that escapes it.
inline api::RouteWork AsFrontEndRoute(std::string_view path, api::RouteWork work) {
  api::RouteTable table;
  table.Post(path, std::move(work));
  return [route = *table.Find("POST", path)](const json::RequestBody& body) {
    return api::RunRoute(route, {.body = body, .query = {}});
  };
}

}  // namespace test_support
