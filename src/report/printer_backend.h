// Printing seam: the installed printers and one-copy jobs of PDF documents (or ESC/POS for a
// queue without a driver).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "report/escpos.h"

namespace report {

struct PrintJob {
  std::string title;
  std::string pdf;
  double paper_width = 80;  // millimetres
  double paper_height = 400;
  // The same pages as ESC/POS, for a queue without a driver; drawn only when such a queue is
  // the one printed on.
  std::function<std::string(const EscPosFormat&)> escpos{};
};

class PrinterBackend {
 public:
  virtual ~PrinterBackend() = default;
  // Installed printers; throws platform::UserError when the print service cannot be reached.
  virtual std::vector<std::string> Destinations() = 0;
  // The system's default printer, or empty when there is none.
  virtual std::string DefaultDestination() = 0;
  // Sends the document as one job of one copy on the paper size given; throws on refusal.
  virtual void Print(const std::string& destination, const PrintJob& job) = 0;
};

}  // namespace report
