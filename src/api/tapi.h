// TAPI: the HTTP face of the service. Every request runs the same chain (request log, CORS,
// JSON-body gate) before its route; the six POST routes come from the route table.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/request_log.h"
#include "api/routes.h"
#include "platform/clock.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace api {

// How a route reports a failure that escapes its own handling: the error JSON, or the bare text.
enum class ErrorBody { Json, Bare };

class TAPI {
 public:
  TAPI(RouteTable routes, RequestLogger& logger, const platform::Clock& clock);
  // Stops listening first if still listening.
  ~TAPI();
  TAPI(const TAPI&) = delete;
  TAPI& operator=(const TAPI&) = delete;

  // The port the next Start listens on; 0 picks a free one (tests).
  void Porta(int port) { port_ = port; }
  // Listens on 0.0.0.0 and returns at once; throws platform::UserError with the system's text
  // when the port cannot be bound.
  void Start();
  // Stops accepting and ends the connections; requests in flight finish first.
  void Stop();
  bool Listening() const { return listening_; }
  // The port actually bound by the last Start.
  int BoundPort() const { return bound_port_; }

  // Worker threads serving connections: printing and the tax authority make handlers wait, so
  // there are many more than cores.
  static constexpr size_t kWorkerThreads = 64;

 private:
  struct Route {
    std::string path;
    RouteWork work;
    ErrorBody error_body;
  };

  void Registro(RouteTable routes);
  void Serve(const httplib::Request& request, httplib::Response& response);
  void Chain(const httplib::Request& request, const std::string& body, httplib::Response& response);
  const Route* FindRoute(const std::string& path) const;

  RequestLogger& logger_;
  const platform::Clock& clock_;
  std::vector<Route> routes_;
  int port_ = 1115;
  int bound_port_ = 0;
  std::mutex lifecycle_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::atomic<bool> listening_{false};
};

// The frame of a route whose work is not built yet.
platform::Answer NotImplemented(const std::string& body);

}  // namespace api
