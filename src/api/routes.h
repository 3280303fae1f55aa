// The route table: for each method and path, who may call it, how an escaping failure is
// answered, and the handler. The service wires the real handlers in; TAPI adds the content
// type, logging, the caller's checks (CORS for the front ends, the operator's guard) and the
// JSON-body gate, and finds the route here, with no route of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/request_body.h"
#include "platform/answer.h"
#include "platform/front_end_routes.h"

namespace api {

// Receives the body already decoded as UTF-8 (its tree parsed at most once, shared with the
// JSON-body gate and the log) and returns the whole answer. Its failures escape, for RunRoute
// to answer in the route's error style.
using RouteWork = std::function<platform::Answer(const json::RequestBody& body)>;

// What a handler gets of its request.
struct RouteRequest {
  const json::RequestBody& body;
  std::string_view query;  // after "?", still percent-encoded; empty without one
};
using RouteHandler = std::function<platform::Answer(const RouteRequest& request)>;
// The value of `name` in a query ("dia=2026-12-14&x=1"), as sent; empty without it.
std::string QueryValue(std::string_view query, std::string_view name);

// Who a route serves: the front ends, whose routes carry permissive CORS and answer every
// preflight, or the operator's page on this machine, whose routes carry no CORS and take only
// the page's own requests (operator_guard.h).
enum class Audience { FrontEnd, Operator };

struct Route {
  std::string method;
  std::string path;
  Audience audience = Audience::FrontEnd;
  platform::ErrorBody error_body = platform::ErrorBody::Json;
  bool waits_on_authority = false;  // handled on the workers kept for such routes
  RouteHandler handler;
};

// Runs the route's handler. A failure that escapes it is answered here and nowhere else: 500
// in the route's error style.
platform::Answer RunRoute(const Route& route, const RouteRequest& request);

class RouteTable {
 public:
  // One of the front ends' routes (platform::kFrontEndRoutes) with its work. Work left empty
  // adds nothing: the path then answers 404 like any unknown one.
  RouteTable& Post(std::string_view path, RouteWork work);
  // Any route; one without a handler adds nothing.
  RouteTable& Add(Route route);

  // The route of that method and path, or null.
  const Route* Find(std::string_view method, std::string_view path) const;
  // The first route of that path, whatever its method, or null.
  const Route* FindPath(std::string_view path) const;

  std::vector<Route>& entries() { return routes_; }
  const std::vector<Route>& entries() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

}  // namespace api
