// The middleware chain, route dispatch and server lifecycle over cpp-httplib.
#include "api/tapi.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "api/text_encoding.h"
#include "json/json.h"
#include "platform/user_error.h"

namespace api {
namespace {

constexpr const char* kJsonType = "application/json";
constexpr const char* kTextType = "text/plain";
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

void SetCorsHeaders(httplib::Response& response) {
  static const std::pair<const char*, const char*> kHeaders[] = {
      {"Access-Control-Allow-Origin", "*"},   {"Access-Control-Allow-Credentials", "true"},
      {"Access-Control-Allow-Headers", "*"},  {"Access-Control-Allow-Methods", "*"},
      {"Access-Control-Expose-Headers", "*"},
  };
  for (const auto& [name, value] : kHeaders) response.set_header(name, value);
}

bool HasJsonBody(const httplib::Request& request) {
  const bool body_method =
      request.method == "PUT" || request.method == "POST" || request.method == "PATCH";
  return body_method &&
         request.get_header_value("Content-Type").find("application/json") != std::string::npos;
}

// httplib reports a failed bind without its cause; binding once more ourselves recovers the
// system's own words for it ("Address already in use").
std::string BindErrorText(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::strerror(errno);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  std::string text = "Could not bind socket";
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    text = std::strerror(errno);
  } else if (::listen(fd, 1) != 0) {
    text = std::strerror(errno);
  }
  ::close(fd);
  return text;
}

}  // namespace

platform::Answer NotImplemented(const std::string& body) {
  if (!json::ParseJSONValue(body)) return {};
  return {500, json::ErrorJson("Not implemented")};
}

TAPI::TAPI(RouteTable routes, RequestLogger& logger, const platform::Clock& clock)
    : logger_(logger), clock_(clock) {
  Registro(std::move(routes));
}

TAPI::~TAPI() {
  if (listening_) Stop();
}

void TAPI::Registro(RouteTable routes) {
  auto or_default = [](RouteWork work) {
    return work ? std::move(work) : RouteWork(NotImplemented);
  };
  routes_ = {
      {"/pedido", or_default(std::move(routes.pedido)), ErrorBody::Json},
      {"/pedido/balcao", or_default(std::move(routes.balcao)), ErrorBody::Json},
      {"/pedido/entregador", or_default(std::move(routes.entregador)), ErrorBody::Json},
      {"/pedido/nfce", or_default(std::move(routes.nfce)), ErrorBody::Json},
      {"/pedido/nfce/reimprimir", or_default(std::move(routes.reimprimir)), ErrorBody::Json},
      {"/pedido/nfce/cancelar", or_default(std::move(routes.cancelar)), ErrorBody::Bare},
  };
}

const TAPI::Route* TAPI::FindRoute(const std::string& path) const {
  auto it = std::ranges::find(routes_, path, &Route::path);
  return it == routes_.end() ? nullptr : &*it;
}

void TAPI::Start() {
  std::lock_guard lock(lifecycle_);
  if (listening_) return;
  // A fresh server each time, so that listening again after a pause starts from a clean state.
  auto server = std::make_unique<httplib::Server>();
  // httplib takes ownership of the pool it is handed, by its own contract.
  server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server->set_payload_max_length(kMaxBodyBytes);
  // Address reuse only: the library's default also shares the port (SO_REUSEPORT), which would
  // let a second instance start beside a running one instead of failing.
  server->set_socket_options([](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    Serve(request, response);
  };
  // Every method and path comes through one entry, so the chain runs for all of them.
  server->Get(".*", serve);
  server->Post(".*", serve);
  server->Put(".*", serve);
  server->Patch(".*", serve);
  server->Delete(".*", serve);
  server->Options(".*", serve);
  server->set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 500;
        response.set_content(json::ErrorJson("Internal server error"), kJsonType);
      });

  int port = port_;
  if (port == 0) {
    port = server->bind_to_any_port("0.0.0.0");
    if (port <= 0) throw platform::UserError(BindErrorText(0));
  } else if (!server->bind_to_port("0.0.0.0", port)) {
    throw platform::UserError(BindErrorText(port));
  }
  bound_port_ = port;
  port_ = port;  // listening again after a pause uses the same port, even a picked one
  server_ = std::move(server);
  listening_ = true;
  listener_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  // A stop that came before the accept loop started would be missed by the library and leave
  // it listening for ever; return only once it runs.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TAPI::Stop() {
  std::lock_guard lock(lifecycle_);
  if (!server_) return;
  server_->stop();
  if (listener_.joinable()) listener_.join();
  // The server's destructor waits for the requests still being served.
  server_.reset();
  listening_ = false;
}

void TAPI::Serve(const httplib::Request& request, httplib::Response& response) {
  RequestRecord record;
  record.time = clock_.Now();
  const std::string body = DecodeBody(request.body);
  Chain(request, body, response);
  record.client_ip = request.remote_addr;
  record.user_agent = request.get_header_value("User-Agent");
  record.method = request.method;
  record.path = request.path;
  record.version = request.version;
  record.content = MaskSecrets(body);
  record.status = response.status;
  record.content_length = response.body.size();
  logger_.Log(std::move(record));
}

void TAPI::Chain(const httplib::Request& request, const std::string& body,
                 httplib::Response& response) {
  SetCorsHeaders(response);
  if (request.method == "OPTIONS") {
    response.status = 204;
    return;
  }
  if (HasJsonBody(request) && !json::ParseJSONValue(body)) {
    response.status = 400;
    response.set_content("Invalid JSON", kTextType);
    return;
  }
  const Route* route = FindRoute(request.path);
  if (!route) {
    response.status = 404;
    response.set_content("Not Found", kTextType);
    return;
  }
  if (request.method != "POST") {
    response.status = 405;
    response.set_content("Method Not Allowed", kTextType);
    return;
  }
  platform::Answer answer;
  try {
    answer = route->work(body);
  } catch (const std::exception& e) {
    answer = {500, route->error_body == ErrorBody::Json ? json::ErrorJson(e.what()) : e.what()};
  }
  response.status = answer.status;
  response.set_content(answer.body, kJsonType);
}

}  // namespace api
