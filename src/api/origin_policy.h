// Which web pages may call the service. Any page open in the cashier's browser can post to it
// (a text/plain POST needs no preflight), so with an allow-list set, a request carrying an
// Origin that is not listed is refused before any route runs, whatever its method.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace api {

// The CORS answer to one request.
struct CorsDecision {
  bool refused = false;                // answer 403 and run nothing
  std::string allow_origin;            // "*", or the listed origin echoed; empty when refused
  bool vary_origin = false;            // the answer depends on Origin (an allow-list is set)
  bool allow_private_network = false;  // a listed origin's private-network preflight
};

class OriginPolicy {
 public:
  // No allow-list: every origin gets the permissive "*".
  OriginPolicy() = default;
  // Origins ("http://localhost:3000") separated by commas; blanks around them are ignored.
  // None: no allow-list.
  explicit OriginPolicy(std::string_view allowed);
  // ZANDOVA_ALLOWED_ORIGINS.
  static OriginPolicy FromEnvironment();

  bool Restricted() const { return !allowed_.empty(); }
  // `origin` is the request's Origin header, nullopt when it has none (native front ends and
  // curl send none: never refused). `private_network` is whether a preflight asks for
  // Access-Control-Request-Private-Network.
  CorsDecision Judge(const std::optional<std::string>& origin, bool private_network) const;

 private:
  std::vector<std::string> allowed_;  // lower case, without a trailing "/"
};

}  // namespace api
