// Warnings for the operator: conditions the service works around (a log or save folder that
// cannot be written) and that nobody sees in an answer.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace platform {

// To syslog as a daemon's warning; also to standard error unless systemd already sends that to
// the journal, so that a service run by hand (or by a test) shows it too.
void OperatorWarning(const std::string& text);
// The same channel for news the operator waits for (a warned condition put right), as a notice.
void OperatorNotice(const std::string& text);

// Reports each subject's failure once per condition: again only when the condition changes or
// after the subject has worked in between; and, where the caller says so, once when a failing
// subject works again. Safe from any thread.
class OncePerCondition {
 public:
  using Sink = std::function<void(const std::string& text)>;
  explicit OncePerCondition(Sink sink = OperatorWarning) : sink_(std::move(sink)) {}

  void Failed(const std::string& subject, const std::string& condition, const std::string& text);
  void Worked(const std::string& subject);
  // Worked, and text reported when the subject was failing.
  void Recovered(const std::string& subject, const std::string& text);

 private:
  Sink sink_;
  std::mutex mutex_;
  std::map<std::string, std::string> failing_;  // subject -> its condition
};

}  // namespace platform
