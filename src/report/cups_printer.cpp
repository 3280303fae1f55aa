// CUPS destinations and jobs through libcups, each on its own connection with time-outs.
#include "report/cups_printer.h"

#include <cups/cups.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/user_error.h"
#include "report/c_handle.h"

namespace report {
namespace {

// A print service that does not answer must not hold the printer selection, and with it
// every other request's printing, for ever: each connection has this long, in all, for its
// work, whatever libcups retries inside.
constexpr int kConnectMilliseconds = 5000;
constexpr auto kConnectionDeadline = std::chrono::seconds(10);
constexpr double kWaitCheckSeconds = 0.5;

using HttpPtr = Owned<http_t, httpClose>;

struct DestsDeleter {
  int count;
  void operator()(cups_dest_t* dests) const { cupsFreeDests(count, dests); }
};
using DestsPtr = std::unique_ptr<cups_dest_t, DestsDeleter>;

struct OptionsDeleter {
  int count;
  void operator()(cups_option_t* options) const { cupsFreeOptions(count, options); }
};

std::string LastError() {
  const char* text = cupsLastErrorString();
  return text ? text : "erro desconhecido";
}

[[noreturn]] void Unreachable(const std::string& why) {
  throw platform::UserError("Serviço de impressão (CUPS) indisponível: " + why);
}

// One connection to the server libcups is set to (CUPS_SERVER, client.conf or the local
// socket), given up when its deadline passes.
class Connection {
 public:
  Connection() : deadline_(std::chrono::steady_clock::now() + kConnectionDeadline) {
    http_.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             kConnectMilliseconds, nullptr));
    if (!http_) Unreachable(std::string(cupsServer()) + ": " + std::strerror(errno));
    httpSetTimeout(http_.get(), kWaitCheckSeconds, KeepWaiting, this);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  http_t* get() const { return http_.get(); }

  // The last call failed for want of an answer: refused, cut or timed out. A queue that
  // refuses a job, or is not there, is an answer.
  bool Unanswered() const {
    return TimedOut() || cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  }
  // A list that came back empty: only a server error says the server was not listening.
  bool ListUnanswered() const {
    return Unanswered() || cupsLastError() >= IPP_STATUS_ERROR_INTERNAL;
  }
  std::string Why() const {
    if (TimedOut()) {
      return "sem resposta em " + std::to_string(kConnectionDeadline.count()) + " s";
    }
    return LastError();
  }

 private:
  bool TimedOut() const { return std::chrono::steady_clock::now() >= deadline_; }

  // Called by libcups while an answer is late: 0 stops waiting, and the call fails.
  static int KeepWaiting(http_t*, void* self) {
    return std::chrono::steady_clock::now() < static_cast<Connection*>(self)->deadline_;
  }

  std::chrono::steady_clock::time_point deadline_;
  HttpPtr http_;
};

std::string DestName(const cups_dest_t& dest) {
  std::string name = dest.name;
  if (dest.instance) name.append(1, '/').append(dest.instance);
  return name;
}

// On a fresh connection: the one that failed may be stuck mid-request.
void CancelJob(const std::string& name, int id) {
  try {
    const Connection http;
    cupsCancelJob2(http.get(), name.c_str(), id, 0);
  } catch (const platform::UserError&) {
  }
}

}  // namespace

std::string CustomMedia(double width_mm, double height_mm) {
  char media[64];
  std::snprintf(media, sizeof media, "Custom.%gx%gmm", width_mm, height_mm);
  return media;
}

std::vector<std::string> CupsPrinter::Destinations() {
  const Connection http;
  cups_dest_t* raw = nullptr;
  const int count = cupsGetDests2(http.get(), &raw);
  DestsPtr dests{raw, DestsDeleter{count}};
  if (count == 0 && http.ListUnanswered()) Unreachable(http.Why());
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(DestName(dests.get()[i]));
  return names;
}

std::string CupsPrinter::DefaultDestination() {
  const Connection http;
  DestsPtr dest{cupsGetNamedDest(http.get(), nullptr, nullptr), DestsDeleter{1}};
  if (!dest) {
    if (http.ListUnanswered()) Unreachable(http.Why());
    return {};
  }
  return DestName(*dest);
}

void CupsPrinter::Print(const std::string& destination, const PrintJob& job) {
  const auto slash = destination.find('/');
  const std::string name = destination.substr(0, slash);
  cups_option_t* raw_options = nullptr;
  int count = 0;
  count = cupsAddOption("media", CustomMedia(job.paper_width, job.paper_height).c_str(), count,
                        &raw_options);
  count = cupsAddOption("print-scaling", "none", count, &raw_options);
  std::unique_ptr<cups_option_t, OptionsDeleter> options{raw_options, OptionsDeleter{count}};

  const Connection http;
  const int id = cupsCreateJob(http.get(), name.c_str(), job.title.c_str(), count, options.get());
  if (id == 0) {
    if (http.Unanswered()) Unreachable(http.Why());
    throw platform::UserError("Falha ao imprimir em " + destination + ": " + LastError());
  }
  if (cupsStartDocument(http.get(), name.c_str(), id, job.title.c_str(), CUPS_FORMAT_PDF, 1) !=
          HTTP_STATUS_CONTINUE ||
      cupsWriteRequestData(http.get(), job.pdf.data(), job.pdf.size()) != HTTP_STATUS_CONTINUE ||
      cupsFinishDocument(http.get(), name.c_str()) != IPP_STATUS_OK) {
    if (http.Unanswered()) {
      CancelJob(name, id);
      Unreachable(http.Why());
    }
    const std::string why = LastError();
    CancelJob(name, id);
    throw platform::UserError("Falha ao enviar a impressão para " + destination + ": " + why);
  }
}

}  // namespace report
