// The status text is rebuilt and sent on every change; systemd keeps the last one.
#include "service/service_status.h"

#include "service/systemd_notify.h"

namespace service {
namespace {

constexpr size_t kFailureShown = 200;  // systemctl status cuts long lines anyway

}  // namespace

ServiceStatus::ServiceStatus(Publisher publish)
    : publish_(publish ? std::move(publish)
                       : Publisher([](std::string_view state) { NotifySystemd(state); })) {}

void ServiceStatus::Listening(const std::string& where) {
  std::lock_guard lock(mutex_);
  state_ = "listening on " + where;
  Publish(ready_sent_ ? "" : "READY=1\n");
  ready_sent_ = true;
}

void ServiceStatus::Paused() {
  std::lock_guard lock(mutex_);
  state_ = "paused, not listening (systemctl kill -s SIGUSR2 zandova continues)";
  Publish("");
}

void ServiceStatus::NfceFailed(std::string_view route, std::string_view message,
                               std::string_view when) {
  std::lock_guard lock(mutex_);
  std::string shown(message.substr(0, kFailureShown));
  if (message.size() > kFailureShown) shown += "...";
  last_failure_ =
      "last NFC-e failure " + std::string(when) + " " + std::string(route) + ": " + shown;
  Publish("");
}

void ServiceStatus::Stopping() {
  std::lock_guard lock(mutex_);
  state_ = "stopping";
  Publish("STOPPING=1\n");
}

std::string ServiceStatus::Text() const {
  std::lock_guard lock(mutex_);
  return Compose();
}

std::string ServiceStatus::Compose() const {
  return last_failure_.empty() ? state_ : state_ + "; " + last_failure_;
}

void ServiceStatus::Publish(std::string_view prefix) {
  publish_(std::string(prefix) + "STATUS=" + Compose());
}

}  // namespace service
