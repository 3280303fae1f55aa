// The request logs: every request appends one line to each provider's daily file. Requests only
// append to a locked queue; a dispatcher and one writer thread per provider do the disk work.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/regional.h"

namespace api {

struct RequestRecord {
  std::chrono::system_clock::time_point time;  // when the request entered the chain
  std::string client_ip;
  std::string user_agent;
  std::string method;
  std::string path;
  std::string version;
  std::string content;
  int status = 0;
  size_t content_length = 0;
};

struct LogProviderConfig {
  std::filesystem::path folder;
  std::string format;  // ${name} placeholders; an unknown one stays as written
};

// "dd/MMMM/yyyy hh:mm:ss.zzz" in local time, with the regional full month name.
std::string FormatLogTime(std::chrono::system_clock::time_point time,
                          const platform::Regional& regional);
// The line for one record: each known placeholder replaced, unknown ones left as written.
std::string FormatLogLine(const std::string& format, const RequestRecord& record,
                          const platform::Regional& regional);
// A body with the values of its secret members (certificate password, CSC) written as ***.
std::string MaskSecrets(const std::string& body);
// "<stem>_yyyy-mm-dd.log" for the local date of `time`.
std::string LogFileName(const std::string& stem, std::chrono::system_clock::time_point time);

class RecordQueue;

class RequestLogger {
 public:
  // Each line goes to the file of its request's date, so a day's file holds that day's requests.
  RequestLogger(std::vector<LogProviderConfig> providers, std::string stem,
                const platform::Regional& regional);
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
