// The route table: what each of the six POST routes does with the request body. The service
// wires real handlers in; TAPI adds content type, logging, CORS and the JSON-body gate.
#pragma once

#include <functional>
#include <string>

#include "json/request_body.h"
#include "platform/answer.h"

namespace api {

// Receives the body already decoded as UTF-8 (its tree parsed at most once, shared with the
// JSON-body gate and the log) and returns the whole answer. The content type is always
// "application/json". A RouteWork must not throw; TAPI still guards it.
using RouteWork = std::function<platform::Answer(const json::RequestBody& body)>;

struct RouteTable {
  RouteWork pedido = nullptr;      // /pedido
  RouteWork balcao = nullptr;      // /pedido/balcao
  RouteWork entregador = nullptr;  // /pedido/entregador
  RouteWork nfce = nullptr;        // /pedido/nfce
  RouteWork reimprimir = nullptr;  // /pedido/nfce/reimprimir
  RouteWork cancelar = nullptr;    // /pedido/nfce/cancelar
};

}  // namespace api
