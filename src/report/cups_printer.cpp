// CUPS destinations and jobs through libcups, each on its own connection with time-outs.
#include "report/cups_printer.h"

#include <cups/cups.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/user_error.h"
#include "report/c_handle.h"

namespace report {
namespace {

// A print service that does not answer must not hold the printer selection, and with it
// every other request's printing, for ever.
constexpr int kConnectMilliseconds = 5000;
constexpr double kAnswerSeconds = 10;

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

bool ServerUnreachable() {
  const ipp_status_t status = cupsLastError();
  return status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
}

// Called by libcups when an answer is late: 0 stops waiting, and the call fails.
int StopWaiting(http_t*, void*) { return 0; }

// One connection per operation to the server libcups is set to (CUPS_SERVER, client.conf or
// the local socket), with a bound on connecting and on every wait for the server.
HttpPtr Connect() {
  HttpPtr http{httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                            kConnectMilliseconds, nullptr)};
  if (!http) Unreachable(std::string(cupsServer()) + ": " + std::strerror(errno));
  httpSetTimeout(http.get(), kAnswerSeconds, StopWaiting, nullptr);
  return http;
}

std::string DestName(const cups_dest_t& dest) {
  std::string name = dest.name;
  if (dest.instance) name.append(1, '/').append(dest.instance);
  return name;
}

}  // namespace

std::string CustomMedia(double width_mm, double height_mm) {
  char media[64];
  std::snprintf(media, sizeof media, "Custom.%gx%gmm", width_mm, height_mm);
  return media;
}

std::vector<std::string> CupsPrinter::Destinations() {
  const HttpPtr http = Connect();
  cups_dest_t* raw = nullptr;
  const int count = cupsGetDests2(http.get(), &raw);
  DestsPtr dests{raw, DestsDeleter{count}};
  if (count == 0 && ServerUnreachable()) Unreachable(LastError());
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(DestName(dests.get()[i]));
  return names;
}

std::string CupsPrinter::DefaultDestination() {
  const HttpPtr http = Connect();
  DestsPtr dest{cupsGetNamedDest(http.get(), nullptr, nullptr), DestsDeleter{1}};
  if (!dest) {
    if (ServerUnreachable()) Unreachable(LastError());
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

  const HttpPtr http = Connect();
  const int id = cupsCreateJob(http.get(), name.c_str(), job.title.c_str(), count, options.get());
  if (id == 0) {
    if (ServerUnreachable()) Unreachable(LastError());
    throw platform::UserError("Falha ao imprimir em " + destination + ": " + LastError());
  }
  if (cupsStartDocument(http.get(), name.c_str(), id, job.title.c_str(), CUPS_FORMAT_PDF, 1) !=
          HTTP_STATUS_CONTINUE ||
      cupsWriteRequestData(http.get(), job.pdf.data(), job.pdf.size()) != HTTP_STATUS_CONTINUE ||
      cupsFinishDocument(http.get(), name.c_str()) != IPP_STATUS_OK) {
    const std::string why = LastError();
    try {
      // On a fresh connection: the one that failed may be stuck mid-request.
      cupsCancelJob2(Connect().get(), name.c_str(), id, 0);
    } catch (const platform::UserError&) {
    }
    throw platform::UserError("Falha ao enviar a impressão para " + destination + ": " + why);
  }
}

}  // namespace report
