// The process-wide printer selection: chosen by name and kept between requests. A request's
// copies all go to the printer in force when it selected, whatever later requests select, and
// wait their turn at that printer only.
#pragma once

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "report/printer_backend.h"
#include "report/printer_turns.h"

namespace report {

// The part of a printer name before the first "|" and before the first " on ".
std::string_view CutPrinterName(std::string_view name);
// The first installed printer whose cut name equals the wanted cut name, ignoring letter case.
std::optional<std::string> MatchPrinter(std::string_view wanted,
                                        const std::vector<std::string>& installed);

class PrinterSelection {
 public:
  // stop: the service is stopping, and nothing waits for a printer any more.
  explicit PrinterSelection(PrinterBackend& backend, std::stop_token stop = {},
                            TurnLimits limits = {},
                            platform::OncePerCondition::Sink warn = platform::OperatorWarning)
      : backend_(backend), turns_(std::move(stop), limits, std::move(warn)) {}

  // Selects the printer named wanted (no match keeps the selection, which starts as the
  // system default), then prints copies separate one-copy jobs on it, in its turn. A failure
  // stops at the copy that failed; earlier copies stay printed.
  void SelectAndPrint(std::string_view wanted, int copies, const PrintJob& job);
  // The printer in force, empty before the first selection.
  std::string Selected() const;

 private:
  // The printer in force after selecting wanted. The print service is asked without the lock.
  std::string Select(std::string_view wanted);

  PrinterBackend& backend_;
  PrinterTurns turns_;
  mutable std::mutex mutex_;             // over selected_ only
  std::optional<std::string> selected_;  // unset until the default is first looked up
};

}  // namespace report
