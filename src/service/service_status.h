// What `systemctl status zandova` shows on its "Status:" line: whether the service listens, and
// the last failure of an NFC-e route, so that a technician sees why sales fail without reading
// the logs. Shared by the signal thread and the request workers.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace service {

class ServiceStatus {
 public:
  using Publisher = std::function<void(std::string_view state)>;
  // `publish` receives "STATUS=..." datagrams (NotifySystemd by default).
  explicit ServiceStatus(Publisher publish = nullptr);

  // "listening on 0.0.0.0:1115"; sent with READY=1 the first time.
  void Listening(const std::string& where);
  void Paused();
  // The answer of a failed NFC-e route, stamped with the time it came.
  void NfceFailed(std::string_view route, std::string_view message, std::string_view when);
  void Stopping();

  std::string Text() const;

 private:
  std::string Compose() const;            // with mutex_ held
  void Publish(std::string_view prefix);  // with mutex_ held

  Publisher publish_;
  mutable std::mutex mutex_;
  std::string state_ = "starting";
  std::string last_failure_;
  bool ready_sent_ = false;
};

}  // namespace service
