// A printer that does not take its jobs, behind the process-wide selection: it holds only the
// requests for it, and only a few of those; the others fail at once and say why; the operator
// hears of it once, and again when it works; stopping the service ends every wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/user_error.h"
#include "report/printer_selection.h"

namespace report {
namespace {

using namespace std::chrono_literals;

// Prints at once on every printer but "Morta", which takes nothing until told what to do:
// take the job, or fail as a printer switched off does.
class PrinterOff final : public PrinterBackend {
 public:
  explicit PrinterOff(std::stop_token stop = {}) : stop_(std::move(stop)) {}

  std::vector<std::string> Destinations() override { return {"Cozinha", "Morta"}; }
  std::string DefaultDestination() override { return "Cozinha"; }
  void Print(const std::string& destination, const PrintJob& job) override {
    std::unique_lock lock(mutex_);
    if (destination == "Morta") {
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, stop_, [&] { return outcome_ != Outcome::Wait; });
      --waiting_;
      if (stop_.stop_requested()) throw platform::UserError("parando");
      if (outcome_ == Outcome::Fail) {
        throw PrinterFault("Falha ao imprimir em Morta: desligada", "not answering",
                           "Connection refused");
      }
    }
    printed_.push_back(destination + ":" + job.title);
  }

  enum class Outcome { Wait, Fail, Take };
  void Then(Outcome outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
    changed_.notify_all();
  }
  // Waits until a request is at the printer.
  void AwaitOneAtThePrinter() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
  }
  std::vector<std::string> printed() {
    std::lock_guard lock(mutex_);
    return printed_;
  }

 private:
  std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  Outcome outcome_ = Outcome::Wait;
  int waiting_ = 0;
  std::vector<std::string> printed_;
};

PrintJob Job(std::string title) { return {std::move(title), "%PDF-", 80, 400}; }

// What a request ended with: empty when printed, else the failure's message.
std::string Outcome(PrinterSelection& selection, const std::string& printer, int copies = 1) {
  try {
    selection.SelectAndPrint(printer, copies, Job(printer));
    return "";
  } catch (const platform::UserError& e) {
    return e.what();
  }
}

struct Warnings {
  std::mutex mutex;
  std::vector<std::string> texts;
  platform::OncePerCondition::Sink Sink() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex);
      texts.push_back(text);
    };
  }
};

constexpr TurnLimits kLimits{.slow_after = 100ms, .max_waiting = 3};

TEST(PrinterTurns, APrinterOffHoldsOnlyAFewOfItsOwnRequestsAndNothingElse) {
  Warnings warnings;
  PrinterOff printer;
  PrinterSelection selection(printer, {}, kLimits, warnings.Sink());
  auto first = std::async(std::launch::async, [&] { return Outcome(selection, "Morta", 20); });
  printer.AwaitOneAtThePrinter();
  std::vector<std::future<std::string>> behind;
  for (int i = 0; i < 10; ++i) {
    behind.push_back(std::async(std::launch::async, [&] { return Outcome(selection, "Morta"); }));
  }
  // The other printer prints, and the selection follows, while Morta holds its requests.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Outcome(selection, "cozinha"), "");
  EXPECT_EQ(selection.Selected(), "Cozinha");

  // Beyond three waiting, requests for the printer that is not taking its jobs are refused at
  // once; the three wait for it.
  const auto ready = [](std::future<std::string>& answer) {
    return answer.wait_for(0s) == std::future_status::ready;
  };
  for (int i = 0; i < 500 && std::ranges::count_if(behind, ready) < 7; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  size_t refused = 0;
  for (auto& answer : behind) {
    if (!ready(answer)) continue;
    EXPECT_EQ(answer.get(),
              "Falha ao imprimir em Morta: a impressora não está recebendo os trabalhos e 3 "
              "pedidos já aguardam por ela; este pedido não foi enviado");
    ++refused;
  }
  EXPECT_EQ(refused, 7u);

  // The printer gives up on the job: the three behind it fail with it, never sent.
  printer.Then(PrinterOff::Outcome::Fail);
  EXPECT_EQ(first.get(), "Falha ao imprimir em Morta: desligada");
  for (auto& answer : behind) {
    if (!answer.valid()) continue;
    EXPECT_EQ(answer.get(),
              "Falha ao imprimir em Morta: a impressora não recebeu o pedido anterior "
              "(Connection refused); este pedido não foi enviado");
  }
  EXPECT_EQ(Outcome(selection, "Morta"), "Falha ao imprimir em Morta: desligada");

  // Back: the next order prints, and the operator has heard once of each.
  printer.Then(PrinterOff::Outcome::Take);
  EXPECT_EQ(Outcome(selection, "Morta", 2), "");
  const auto printed = printer.printed();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "Morta:Morta"), 2);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "Cozinha:cozinha"), 5);
  EXPECT_EQ(warnings.texts,
            (std::vector<std::string>{
                "Printer Morta is not taking jobs (not answering): Connection refused",
                "Printer Morta takes jobs again"}));
}

TEST(PrinterTurns, StoppingEndsEveryWaitForAPrinter) {
  std::stop_source stop;
  Warnings warnings;
  PrinterOff printer(stop.get_token());
  PrinterSelection selection(printer, stop.get_token(), kLimits, warnings.Sink());
  auto first = std::async(std::launch::async, [&] { return Outcome(selection, "Morta", 20); });
  printer.AwaitOneAtThePrinter();
  std::vector<std::future<std::string>> behind;
  for (int i = 0; i < 3; ++i) {
    behind.push_back(std::async(std::launch::async, [&] { return Outcome(selection, "Morta"); }));
  }
  std::this_thread::sleep_for(50ms);
  stop.request_stop();
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get(), "parando");
  for (auto& answer : behind) {
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get(),
              "Falha ao imprimir em Morta: o serviço está parando; este pedido não foi enviado");
  }
  EXPECT_TRUE(printer.printed().empty());
}

}  // namespace
}  // namespace report
