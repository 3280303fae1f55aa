// Printing of a filled ticket on the selected printer.
#include "tickets/printing.h"

#include <memory>
#include <utility>

#include "platform/user_error.h"
#include "report/render.h"

namespace tickets {

Printing::Printing(report::PrinterBackend& backend, const platform::Clock& clock,
                   std::stop_token stop)
    : clock_(clock), selection_(backend, std::move(stop)) {}

void Printing::Print(report::Report& report, std::string_view printer_name, int copies) {
  if (copies > kMaxCopies) {
    throw platform::UserError("Número de cópias acima do limite de " + std::to_string(kMaxCopies) +
                              ": " + std::to_string(copies));
  }
  report::PrintJob job;
  if (copies > 0) {
    // Rendered before waiting for the printer, and once for all copies.
    job.title = report.name();
    const report::LaidOutReport& laid_out = report.Prepare(text_);
    job.pdf = report::RenderPdf(laid_out, text_);
    job.paper_width = report.page().width;
    // A roll is cut where the ticket ends, not 400 mm down.
    job.paper_height = report::LongestPaperMm(laid_out);
    // Drawn for a raw queue only, laid out to its width, once for all copies, before waiting for
    // the printer too.
    auto drawn = std::make_shared<std::pair<report::EscPosFormat, std::string>>();
    job.escpos = [&report, &text = text_, drawn](const report::EscPosFormat& format) {
      if (drawn->second.empty() || !(drawn->first == format)) {
        *drawn = {format, report::RenderEscPos(report, text, format)};
      }
      return drawn->second;
    };
  }
  selection_.SelectAndPrint(printer_name, copies, job);
}

}  // namespace tickets
