// The permissive CORS answer headers the front ends rely on.
#include "api/cors.h"

#include <utility>

namespace api {

void SetCorsHeaders(const HttpRequest&, HttpAnswer& answer) {
  static const std::pair<const char*, const char*> kHeaders[] = {
      {"Access-Control-Allow-Origin", "*"},   {"Access-Control-Allow-Credentials", "true"},
      {"Access-Control-Allow-Headers", "*"},  {"Access-Control-Allow-Methods", "*"},
      {"Access-Control-Expose-Headers", "*"},
  };
  for (const auto& [name, value] : kHeaders) answer.SetHeader(name, value);
}

bool AnswerPreflight(const HttpRequest& request, HttpAnswer& answer) {
  if (request.method != "OPTIONS") return false;
  answer.status = 204;
  answer.body.clear();
  return true;
}

}  // namespace api
