// The installed printers are CUPS destinations; jobs go to the local CUPS server.
#pragma once

#include "report/printer_backend.h"

namespace report {

class CupsPrinter final : public PrinterBackend {
 public:
  std::vector<std::string> Destinations() override;
  std::string DefaultDestination() override;
  void Print(const std::string& destination, const PrintJob& job) override;
};

// The CUPS media name of a custom paper size: "Custom.80x400mm".
std::string CustomMedia(double width_mm, double height_mm);

}  // namespace report
