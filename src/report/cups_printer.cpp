// CUPS destinations and jobs through libcups (per-thread default connection).
#include "report/cups_printer.h"

#include <cups/cups.h>

#include <cstdio>
#include <memory>

#include "platform/user_error.h"

namespace report {
namespace {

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

[[noreturn]] void Unreachable() {
  throw platform::UserError("Serviço de impressão (CUPS) indisponível: " + LastError());
}

bool ServerUnreachable() {
  const ipp_status_t status = cupsLastError();
  return status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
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
  cups_dest_t* raw = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &raw);
  DestsPtr dests{raw, DestsDeleter{count}};
  if (count == 0 && ServerUnreachable()) Unreachable();
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(DestName(dests.get()[i]));
  return names;
}

std::string CupsPrinter::DefaultDestination() {
  DestsPtr dest{cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr), DestsDeleter{1}};
  if (!dest) {
    if (ServerUnreachable()) Unreachable();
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

  const int id =
      cupsCreateJob(CUPS_HTTP_DEFAULT, name.c_str(), job.title.c_str(), count, options.get());
  if (id == 0) {
    if (ServerUnreachable()) Unreachable();
    throw platform::UserError("Falha ao imprimir em " + destination + ": " + LastError());
  }
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.c_str(), id, job.title.c_str(), CUPS_FORMAT_PDF,
                        1) != HTTP_STATUS_CONTINUE ||
      cupsWriteRequestData(CUPS_HTTP_DEFAULT, job.pdf.data(), job.pdf.size()) !=
          HTTP_STATUS_CONTINUE ||
      cupsFinishDocument(CUPS_HTTP_DEFAULT, name.c_str()) != IPP_STATUS_OK) {
    cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), id, 0);
    throw platform::UserError("Falha ao enviar a impressão para " + destination + ": " +
                              LastError());
  }
}

}  // namespace report
