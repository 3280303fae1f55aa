// CUPS destinations and jobs through libcups, each on its own connection with time-outs.
#include "report/cups_printer.h"

#include <cups/cups.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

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
using IppPtr = Owned<ipp_t, ippDelete>;

constexpr std::string_view kRawModel = "Local Raw Printer";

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

namespace {

struct QueueKind {
  bool raw = false;
  EscPosFormat format;
};

std::optional<std::string_view> OptionOf(const cups_dest_t& dest, const char* name) {
  const char* value = cupsGetOption(name, dest.num_options, dest.options);
  if (!value) return std::nullopt;
  return value;
}

// A queue without a driver passes what it is given to the printer unchanged: CUPS calls it a
// "Local Raw Printer". A queue given zandova-dots is taken for a receipt printer of that
// width whatever its driver.
QueueKind KindOf(const Connection& http, const std::string& name) {
  DestsPtr dest{cupsGetNamedDest(http.get(), name.c_str(), nullptr), DestsDeleter{1}};
  if (!dest) return {};
  const auto model = OptionOf(*dest, "printer-make-and-model");
  const auto dots = OptionOf(*dest, "zandova-dots");
  QueueKind kind;
  kind.raw = (model && *model == kRawModel) || dots;
  if (kind.raw) kind.format = EscPosFormatOf(dots, OptionOf(*dest, "zandova-cut"));
  return kind;
}

struct Document {
  const char* format;
  std::string_view bytes;
};

// Creates the job, sends its one document and closes it; returns the job's id.
int Submit(const Connection& http, const std::string& destination, const std::string& name,
           const std::string& title, cups_option_t* options, int count, const Document& document) {
  const int id = cupsCreateJob(http.get(), name.c_str(), title.c_str(), count, options);
  if (id == 0) {
    if (http.Unanswered()) Unreachable(http.Why());
    throw platform::UserError("Falha ao imprimir em " + destination + ": " + LastError());
  }
  if (cupsStartDocument(http.get(), name.c_str(), id, title.c_str(), document.format, 1) !=
          HTTP_STATUS_CONTINUE ||
      cupsWriteRequestData(http.get(), document.bytes.data(), document.bytes.size()) !=
          HTTP_STATUS_CONTINUE ||
      cupsFinishDocument(http.get(), name.c_str()) != IPP_STATUS_OK) {
    if (http.Unanswered()) {
      CancelJob(name, id);
      Unreachable(http.Why());
    }
    const std::string why = LastError();
    CancelJob(name, id);
    throw platform::UserError("Falha ao enviar a impressão para " + destination + ": " + why);
  }
  return id;
}

std::string JobAttribute(ipp_t* answer, const char* name) {
  ipp_attribute_t* attribute = ippFindAttribute(answer, name, IPP_TAG_ZERO);
  if (!attribute) return {};
  char text[1024];
  ippAttributeString(attribute, text, sizeof text);
  return text;
}

// A receipt printer on a raw queue is close by and quick: the job is followed until the
// printer has taken it, so that a printer switched off or cut off mid-job is reported as the
// failure it is. One still waiting when the connection's time is up is left to CUPS.
void AwaitPrinted(const Connection& http, const std::string& destination, int id) {
  for (;;) {
    IppPtr request{ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES)};
    char uri[256];
    std::snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", id);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    IppPtr answer{cupsDoRequest(http.get(), request.release(), "/")};
    if (!answer || http.Unanswered()) return;
    ipp_attribute_t* state = ippFindAttribute(answer.get(), "job-state", IPP_TAG_ENUM);
    const int value = state ? ippGetInteger(state, 0) : IPP_JSTATE_COMPLETED;
    if (value == IPP_JSTATE_COMPLETED) return;
    // A disabled queue keeps the job and prints it when enabled again, as with any queue.
    const std::string reasons = JobAttribute(answer.get(), "job-state-reasons");
    if (value <= IPP_JSTATE_HELD && reasons.find("printer-stopped") != std::string::npos) return;
    if (value == IPP_JSTATE_ABORTED || value == IPP_JSTATE_CANCELED ||
        value == IPP_JSTATE_STOPPED) {
      std::string why = JobAttribute(answer.get(), "job-printer-state-message");
      if (why.empty()) why = reasons;
      if (value == IPP_JSTATE_STOPPED) CancelJob(destination.substr(0, destination.find('/')), id);
      throw platform::UserError("Falha ao imprimir em " + destination + ": " + why);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

void CupsPrinter::Print(const std::string& destination, const PrintJob& job) {
  const std::string name = destination.substr(0, destination.find('/'));
  const Connection http;
  const QueueKind kind = KindOf(http, name);
  if (kind.raw && job.escpos) {
    const std::string escpos = job.escpos(kind.format);
    AwaitPrinted(http, destination,
                 Submit(http, destination, name, job.title, nullptr, 0, {CUPS_FORMAT_RAW, escpos}));
    return;
  }
  cups_option_t* raw_options = nullptr;
  int count = 0;
  count = cupsAddOption("media", CustomMedia(job.paper_width, job.paper_height).c_str(), count,
                        &raw_options);
  count = cupsAddOption("print-scaling", "none", count, &raw_options);
  std::unique_ptr<cups_option_t, OptionsDeleter> options{raw_options, OptionsDeleter{count}};
  Submit(http, destination, name, job.title, options.get(), count, {CUPS_FORMAT_PDF, job.pdf});
}

}  // namespace report
