// The allow-list and its CORS answer.
#include "api/origin_policy.h"

#include <algorithm>
#include <cctype>

#include "platform/paths.h"

namespace api {
namespace {

// Browsers send an origin as scheme://host[:port] in lower case; operators may write it with
// capitals or a trailing slash.
std::string Normalized(std::string_view origin) {
  std::string text(origin);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

OriginPolicy::OriginPolicy(std::string_view allowed) {
  while (!allowed.empty()) {
    const size_t comma = allowed.find(',');
    const std::string_view item = Trimmed(allowed.substr(0, comma));
    if (!item.empty()) allowed_.push_back(Normalized(item));
    if (comma == std::string_view::npos) break;
    allowed.remove_prefix(comma + 1);
  }
}

OriginPolicy OriginPolicy::FromEnvironment() {
  return OriginPolicy(platform::EnvOr("ZANDOVA_ALLOWED_ORIGINS", ""));
}

CorsDecision OriginPolicy::Judge(const std::optional<std::string>& origin,
                                 bool private_network) const {
  CorsDecision decision;
  decision.vary_origin = Restricted();
  if (!Restricted() || !origin) {
    decision.allow_origin = "*";
  } else if (std::ranges::find(allowed_, Normalized(*origin)) == allowed_.end()) {
    decision.refused = true;
  } else {
    decision.allow_origin = *origin;
    decision.allow_private_network = private_network;
  }
  return decision;
}

}  // namespace api
