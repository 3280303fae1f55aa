// The request logs: every request appends one line to each provider's daily file. Requests only
// append to a locked queue; a dispatcher and one writer thread per provider do the disk work.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regional.h"

namespace json {
class RequestBody;
}

namespace api {

// One content-log line holds at most this much of a body; the rest is cut and the cut marked.
inline constexpr size_t kMaxContentLogBytes = 64 * 1024;

struct RequestRecord {
  std::chrono::system_clock::time_point time;  // when the request entered the chain
  std::string client_ip;
  std::string user_agent;
  std::string method;
  std::string path;
  std::string version;
  std::string content;  // as the content log writes it: see ContentLogText
  int status = 0;
  size_t content_length = 0;
};

// The content log of one day stops at this size: a client posting large bodies cannot fill the
// disk. The line that would pass it says so, and the day's later requests are in the access
// log only.
inline constexpr size_t kMaxContentLogDayBytes = size_t{512} << 20;

struct LogProviderConfig {
  std::filesystem::path folder;
  std::string format;        // ${name} placeholders; an unknown one stays as written
  size_t max_day_bytes = 0;  // the day's file stops growing past this (0: no cap)
};

// "dd/MMMM/yyyy hh:mm:ss.zzz" in local time, with the regional full month name.
std::string FormatLogTime(std::chrono::system_clock::time_point time,
                          const platform::Regional& regional);
// The line for one record: each known placeholder replaced, unknown ones left as written. The
// items that come from the request are escaped as EscapeField says (the content as
// ContentLogText does), so that no request can break a line of the access log or forge one.
std::string FormatLogLine(const std::string& format, const RequestRecord& record,
                          const platform::Regional& regional);
// How a request's item is written into a log line, so that no client can end the line, close a
// quoted part early or add a field: control characters (and DEL) as \xHH, '"' and '\' with a
// '\' before them, and for a token (address, method, path, version) the space as \x20 too.
enum class FieldKind { Token, Text };
std::string EscapeField(std::string_view text, FieldKind kind);
// Control characters (and DEL) as \xHH; with keep_line_breaks, LF, CR LF and TAB stay as they
// are, so that a body of several lines still spans several lines.
std::string EscapeControls(std::string_view text, bool keep_line_breaks);
// The body as its content-log line shows it: secrets masked (see MaskSecrets), control characters
// escaped but line breaks kept, and cut after kMaxContentLogBytes with " [cut: <n> bytes in all]".
std::string ContentLogText(const json::RequestBody& body);
// "<stem>_yyyy-mm-dd.log" for the local date of `time`.
std::string LogFileName(const std::string& stem, std::chrono::system_clock::time_point time);

class RecordQueue;

// Where a log that cannot be written is reported (syslog in the service; tests collect it).
using LogWarning = std::function<void(const std::string& text)>;

class RequestLogger {
 public:
  // Each line goes to the file of its request's date, so a day's file holds that day's requests.
  // A provider whose file cannot be written (folder unwritable, disk full) is reported through
  // warn once per condition; the requests are served all the same.
  RequestLogger(std::vector<LogProviderConfig> providers, std::string stem,
                const platform::Regional& regional, LogWarning warn = nullptr);
  // Flushes every queued line before returning.
  ~RequestLogger();
  RequestLogger(const RequestLogger&) = delete;
  RequestLogger& operator=(const RequestLogger&) = delete;

  // Never blocks on disk and never throws.
  void Log(RequestRecord record) noexcept;
  // Waits until every record logged so far is on disk (tests, shutdown).
  void Flush();

  // The two providers of the service: access lines in logs/, request bodies in Log_Conteudo/.
  static std::vector<LogProviderConfig> DefaultProviders(const std::filesystem::path& home);

 private:
  std::vector<std::unique_ptr<RecordQueue>> providers_;
  std::unique_ptr<RecordQueue> dispatcher_;
};

}  // namespace api
