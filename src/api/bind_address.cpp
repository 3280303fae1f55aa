// Checking the listening address before anything listens, so a typo stops the start with a
// clear message instead of a socket error.
#include "api/bind_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/user_error.h"

namespace api {

std::string BindAddress(const std::string& setting) {
  if (setting.empty()) return "0.0.0.0";
  unsigned char buffer[sizeof(in6_addr)];
  if (inet_pton(AF_INET, setting.c_str(), buffer) == 1 ||
      inet_pton(AF_INET6, setting.c_str(), buffer) == 1) {
    return setting;
  }
  throw platform::UserError("ZANDOVA_BIND: \"" + setting +
                            "\" is not an IP address; use 127.0.0.1 to serve this machine only, "
                            "or one address of this machine");
}

}  // namespace api
