// Where the service listens: every address (the default), or one address of this machine.
#pragma once

#include <string>

namespace api {

// The address to listen on for ZANDOVA_BIND's value: empty means every IPv4 address
// ("0.0.0.0"); otherwise an IPv4 or IPv6 address ("127.0.0.1" for this machine alone). Throws
// platform::UserError saying so when the value is not an address.
std::string BindAddress(const std::string& setting);

}  // namespace api
