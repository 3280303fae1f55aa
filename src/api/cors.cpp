// The CORS answer headers the front ends rely on, narrowed to the listed origins when there is
// an allow-list.
#include "api/cors.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace api {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The Origin header, even an empty one (which is listed nowhere), or nothing without it.
std::optional<std::string> OriginOf(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (SameName(name, "Origin")) return value;
  }
  return std::nullopt;
}

bool AsksPrivateNetwork(const HttpRequest& request) {
  return request.method == "OPTIONS" &&
         SameName(request.Header("Access-Control-Request-Private-Network"), "true");
}

}  // namespace

bool SetCorsHeaders(const OriginPolicy& policy, const HttpRequest& request, HttpAnswer& answer) {
  const CorsDecision decision = policy.Judge(OriginOf(request), AsksPrivateNetwork(request));
  if (decision.vary_origin) answer.SetHeader("Vary", "Origin");
  if (decision.refused) return false;
  const std::pair<const char*, std::string> headers[] = {
      {"Access-Control-Allow-Origin", decision.allow_origin},
      {"Access-Control-Allow-Credentials", "true"},
      {"Access-Control-Allow-Headers", "*"},
      {"Access-Control-Allow-Methods", "*"},
      {"Access-Control-Expose-Headers", "*"},
  };
  for (const auto& [name, value] : headers) answer.SetHeader(name, value);
  if (decision.allow_private_network)
    answer.SetHeader("Access-Control-Allow-Private-Network", "true");
  return true;
}

bool AnswerPreflight(const HttpRequest& request, HttpAnswer& answer) {
  if (request.method != "OPTIONS") return false;
  answer.status = 204;
  answer.body.clear();
  return true;
}

}  // namespace api
