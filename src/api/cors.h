// CORS: the headers every answer carries, whoever makes it, and the pre-flight answer.
#pragma once

#include "api/http_server.h"

namespace api {

// Sets the five CORS headers on the answer.
void SetCorsHeaders(const HttpRequest& request, HttpAnswer& answer);

// A pre-flight (OPTIONS) is answered here, 204 with no body, and goes no further.
bool AnswerPreflight(const HttpRequest& request, HttpAnswer& answer);

}  // namespace api
