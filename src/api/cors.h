// CORS: the headers every answer carries, whoever makes it, and the pre-flight answer.
#pragma once

#include "api/http_server.h"
#include "api/origin_policy.h"

namespace api {

// Sets the CORS headers the policy gives this request: without an allow-list, the five
// permissive ones; with one, the listed origin echoed. False when the request's origin is not
// listed: the answer then carries none of them, so no page of that origin reads it.
bool SetCorsHeaders(const OriginPolicy& policy, const HttpRequest& request, HttpAnswer& answer);

// A pre-flight (OPTIONS) is answered here, 204 with no body, and goes no further.
bool AnswerPreflight(const HttpRequest& request, HttpAnswer& answer);

}  // namespace api
