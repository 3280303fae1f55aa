// The process-wide printer selection: chosen by name, kept between requests, and held for the
// whole of one ticket's copies so that concurrent requests never split it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/printer_backend.h"

namespace report {

// The part of a printer name before the first "|" and before the first " on ".
std::string_view CutPrinterName(std::string_view name);
// The first installed printer whose cut name equals the wanted cut name, ignoring letter case.
std::optional<std::string> MatchPrinter(std::string_view wanted,
                                        const std::vector<std::string>& installed);

class PrinterSelection {
 public:
  explicit PrinterSelection(PrinterBackend& backend) : backend_(backend) {}

  // Selects the printer named wanted (no match keeps the selection, which starts as the
  // system default), then prints copies separate one-copy jobs. A failure stops at the copy
  // that failed; earlier copies stay printed.
  void SelectAndPrint(std::string_view wanted, int copies, const PrintJob& job);
  // The printer in force, empty before the first selection.
  std::string Selected() const;

 private:
  void Select(std::string_view wanted);

  PrinterBackend& backend_;
  mutable std::mutex mutex_;
  std::optional<std::string> selected_;  // unset until the default is first looked up
};

}  // namespace report
