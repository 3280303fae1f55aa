// What every printing request shares for the life of the process: the fonts, the printer
// selection and the clock. The service builds one.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "report/pango_text.h"
#include "report/printer_backend.h"
#include "report/printer_selection.h"
#include "report/report.h"

namespace tickets {

// More copies than any shop prints of one ticket: a request asking for them is a mistake, and
// sending them would hold the printer from every other request.
constexpr int kMaxCopies = 20;

class Printing {
 public:
  // stop: the service is stopping, and no request waits for a printer any more.
  Printing(report::PrinterBackend& backend, const platform::Clock& clock,
           std::stop_token stop = {});

  const platform::Clock& clock() const { return clock_; }
  const report::PangoText& text() const { return text_; }
  report::PrinterSelection& selection() { return selection_; }

  // Lays the report out (once), selects the printer by name and prints copies separate jobs;
  // more than kMaxCopies is refused before anything is printed.
  void Print(report::Report& report, std::string_view printer_name, int copies);

 private:
  const platform::Clock& clock_;
  report::PangoText text_;
  report::PrinterSelection selection_;
};

}  // namespace tickets
