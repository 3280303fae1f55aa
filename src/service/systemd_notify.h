// Tells systemd what the service is doing (Type=notify): READY=1, STATUS=..., STOPPING=1.
#pragma once

#include <string_view>

namespace service {

// Sends one datagram of sd_notify(3)'s protocol to $NOTIFY_SOCKET ("KEY=value" lines). Returns
// false, and does nothing, when the service was not started by systemd or the socket is gone.
bool NotifySystemd(std::string_view state);

}  // namespace service
