// Printer selection by name, and a request's copies printed in its turn at its printer.
#include "report/printer_selection.h"

#include <algorithm>

#include "platform/user_error.h"

namespace report {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace

std::string_view CutPrinterName(std::string_view name) {
  const size_t cut = std::min(name.find('|'), name.find(" on "));
  return name.substr(0, cut);
}

std::optional<std::string> MatchPrinter(std::string_view wanted,
                                        const std::vector<std::string>& installed) {
  const std::string_view cut = CutPrinterName(wanted);
  for (const std::string& name : installed) {
    if (EqualIgnoringCase(CutPrinterName(name), cut)) return name;
  }
  return std::nullopt;
}

std::string PrinterSelection::Select(std::string_view wanted) {
  // Listing first: it is what tells an unreachable print service from one without a default.
  const std::optional<std::string> match = MatchPrinter(wanted, backend_.Destinations());
  std::unique_lock lock(mutex_);
  if (!match && (!selected_ || selected_->empty())) {
    lock.unlock();
    std::string fallback = backend_.DefaultDestination();
    lock.lock();
    if (!selected_ || selected_->empty()) selected_ = std::move(fallback);
  }
  if (match) selected_ = *match;
  return *selected_;
}

void PrinterSelection::SelectAndPrint(std::string_view wanted, int copies, const PrintJob& job) {
  if (copies <= 0) {
    // Nothing to print: the selection still follows the request, but an unreachable print
    // service is no failure here.
    try {
      Select(wanted);
    } catch (const platform::UserError&) {
    }
    return;
  }
  const std::string printer = Select(wanted);
  if (printer.empty()) throw platform::UserError("Nenhuma impressora instalada");
  // Drawn before the turn: a long ticket keeps nobody else from this printer.
  backend_.Prepare(printer, job);
  PrinterTurns::Turn turn = turns_.Wait(printer);
  for (int copy = 0; copy < copies; ++copy) {
    try {
      backend_.Print(printer, job);
    } catch (const PrinterFault& fault) {
      turn.Failed(fault);
      throw;
    }
    turn.Taken();
  }
}

std::string PrinterSelection::Selected() const {
  std::lock_guard lock(mutex_);
  return selected_.value_or("");
}

}  // namespace report
