// Printing seam: the installed printers and one-copy jobs of PDF documents (or ESC/POS for a
// queue without a driver).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/user_error.h"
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

// A printer, or its queue, that does not take jobs: the queue stopped or not accepting, or the
// device not taking the job in time. What was sent of the job is cancelled, so that nothing of
// it prints later; the message says so and what the print service says of the printer.
class PrinterFault : public platform::UserError {
 public:
  // condition: one short word per kind of fault, for telling the operator once per kind.
  PrinterFault(const std::string& message, std::string condition, std::string detail)
      : platform::UserError(message),
        condition_(std::move(condition)),
        detail_(std::move(detail)) {}

  const std::string& condition() const { return condition_; }
  // What the print service says of the printer ("Connection refused", the stop reason).
  const std::string& detail() const { return detail_; }

 private:
  std::string condition_;
  std::string detail_;
};

class PrinterBackend {
 public:
  virtual ~PrinterBackend() = default;
  // Installed printers; throws platform::UserError when the print service cannot be reached.
  virtual std::vector<std::string> Destinations() = 0;
  // The system's default printer, or empty when there is none.
  virtual std::string DefaultDestination() = 0;
  // Draws what the destination needs of the job (the ESC/POS of a queue without a driver), so
  // that Print, called after waiting for the printer's turn, only sends.
  virtual void Prepare(const std::string& /*destination*/, const PrintJob& /*job*/) {}
  // Sends the document as one job of one copy on the paper size given; throws on refusal, and
  // PrinterFault when the printer does not take the job.
  virtual void Print(const std::string& destination, const PrintJob& job) = 0;
};

}  // namespace report
