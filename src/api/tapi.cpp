// The middleware chain and route dispatch over the HTTP server, and the server's lifecycle.
#include "api/tapi.h"

#include <algorithm>

#include "api/cors.h"
#include "api/text_encoding.h"
#include "json/json.h"
#include "json/request_body.h"
#include "platform/secret.h"

namespace api {
namespace {

constexpr const char* kJsonType = "application/json";
constexpr const char* kTextType = "text/plain";

bool HasJsonBody(const HttpRequest& request) {
  const bool body_method =
      request.method == "PUT" || request.method == "POST" || request.method == "PATCH";
  return body_method &&
         request.Header("Content-Type").find("application/json") != std::string::npos;
}

void SetText(HttpAnswer& answer, int status, std::string_view text) {
  answer.status = status;
  answer.body = std::string(text);
  answer.SetHeader("Content-Type", kTextType);
}

// The NFC-e routes (sale, reprint, cancellation) may each wait on the tax authority for tens
// of seconds: they get workers of their own, so that tickets still print while many wait.
HttpLimits WithAuthorityRoutes(HttpLimits limits) {
  if (limits.remote_path_prefixes.empty()) limits.remote_path_prefixes = {"/pedido/nfce"};
  return limits;
}

}  // namespace

TAPI::TAPI(RouteTable routes, RequestLogger& logger, const platform::Clock& clock,
           HttpLimits limits)
    : logger_(logger), clock_(clock), limits_(WithAuthorityRoutes(std::move(limits))) {
  Registro(std::move(routes));
}

TAPI::~TAPI() {
  std::lock_guard lock(lifecycle_);
  // The server's destructor closes every connection and waits for the handlers in flight.
  server_.reset();
  listening_ = false;
}

void TAPI::Registro(RouteTable routes) {
  // A route left without work is no route: it answers 404 like any unknown path.
  const auto add = [this](std::string path, RouteWork work, ErrorBody error_body) {
    if (work) routes_.push_back({std::move(path), std::move(work), error_body});
  };
  routes_.clear();
  add("/pedido", std::move(routes.pedido), ErrorBody::Json);
  add("/pedido/balcao", std::move(routes.balcao), ErrorBody::Json);
  add("/pedido/entregador", std::move(routes.entregador), ErrorBody::Json);
  add("/pedido/nfce", std::move(routes.nfce), ErrorBody::Json);
  add("/pedido/nfce/reimprimir", std::move(routes.reimprimir), ErrorBody::Json);
  add("/pedido/nfce/cancelar", std::move(routes.cancelar), ErrorBody::Bare);
}

const TAPI::Route* TAPI::FindRoute(const std::string& path) const {
  auto it = std::ranges::find(routes_, path, &Route::path);
  return it == routes_.end() ? nullptr : &*it;
}

void TAPI::Start() {
  std::lock_guard lock(lifecycle_);
  if (listening_) return;
  if (!server_) {
    server_ = std::make_unique<HttpServer>(limits_,
                                           [this](HttpRequest& request) { return Serve(request); });
  }
  bound_port_ = server_->Listen(address_, port_);
  port_ = bound_port_;  // listening again after a pause uses the same port, even a picked one
  listening_ = true;
}

void TAPI::Stop() {
  std::lock_guard lock(lifecycle_);
  if (server_) server_->Stop();
  listening_ = false;
}

void TAPI::WaitIdle() {
  std::lock_guard lock(lifecycle_);
  if (server_) server_->WaitIdle();
}

HttpAnswer TAPI::Serve(HttpRequest& request) {
  RequestRecord record;
  record.time = clock_.Now();
  const json::RequestBody body(DecodeBody(request.body));
  // The decoded copy is the one kept; the bytes as received may hold the certificate password
  // and the CSC, so they are wiped, as the copy is when the request ends.
  platform::Cleanse(request.body);
  HttpAnswer answer;
  Chain(request, body, answer);
  record.client_ip = request.client_ip;
  record.user_agent = request.Header("User-Agent");
  record.method = request.method;
  record.path = request.path;
  record.version = request.version;
  record.content = ContentLogText(body);
  record.status = answer.status;
  record.content_length = answer.body.size();
  logger_.Log(std::move(record));
  return answer;
}

void TAPI::Chain(const HttpRequest& request, const json::RequestBody& body, HttpAnswer& answer) {
  // A page of an origin not listed gets nothing done, whatever it asks.
  if (!SetCorsHeaders(origins_, request, answer)) return SetText(answer, 403, "Forbidden");
  // What the server could not read whole is answered here, still logged and with CORS.
  if (request.refused_status != 0) {
    return SetText(answer, request.refused_status, ReasonPhrase(request.refused_status));
  }
  if (AnswerPreflight(request, answer)) return;
  if (HasJsonBody(request) && !body.Document()) return SetText(answer, 400, "Invalid JSON");
  const Route* route = FindRoute(request.path);
  if (!route) return SetText(answer, 404, "Not Found");
  if (request.method != "POST") return SetText(answer, 405, "Method Not Allowed");
  platform::Answer result;
  try {
    result = route->work(body);
  } catch (const std::exception& e) {
    result = {500, route->error_body == ErrorBody::Json ? json::ErrorJson(e.what()) : e.what()};
  }
  answer.status = result.status;
  answer.body = std::move(result.body);
  answer.SetHeader("Content-Type", kJsonType);
}

}  // namespace api
