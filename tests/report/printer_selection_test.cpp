// Printer matching by name and the process-wide selection, on a recording backend.
#include "report/printer_selection.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "platform/user_error.h"
#include "report/recording_printer.h"

namespace report {
namespace {

TEST(PrinterName, CutsBeforeBarAndOnAndMatchesWithoutCase) {
  // The comparison cuts both names, so "Caixa on A|B" finds "Caixa|2". The result is the installed
  // name in full, with its own case.
  const std::vector<std::string> installed{"Cozinha", "Balcao", "EPSON TM-T20 on SERVER",
                                           "Caixa|2"};
  // After the cut the whole name has to agree: "Balcao 2" is not taken for Balcao. The "on" needs
  // its spaces, or "Balcaoon" would be cut and match.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"Cozinha", "Cozinha"},     {"cozinha", "Cozinha"},
      {"BALCAO", "Balcao"},       {"Balcao on PC-01", "Balcao"},
      {"Balcao|x", "Balcao"},     {"epson tm-t20", "EPSON TM-T20 on SERVER"},
      {"Caixa", "Caixa|2"},       {"Caixa on A|B", "Caixa|2"},
      {"Balcao 2", std::nullopt}, {"Balcaoon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [wanted, match] : cases) {
    SCOPED_TRACE(wanted);
    EXPECT_EQ(MatchPrinter(wanted, installed), match);
  }
  EXPECT_EQ(CutPrinterName("A|B on C"), "A");
  // Both marks cut, whichever stands first.
  EXPECT_EQ(CutPrinterName("A on B|C"), "A");
}

// The tests tell jobs apart by title; the other values are the same for each.
PrintJob Job(std::string title) { return {std::move(title), "%PDF-", 80, 400}; }

std::vector<std::string> Destinations(const RecordingPrinter& printer) {
  std::vector<std::string> out;
  for (const auto& job : printer.jobs()) out.push_back(job.destination);
  return out;
}

TEST(PrinterSelection, StartsAtTheDefaultAndKeepsTheLastMatch) {
  RecordingPrinter printer({"Cozinha", "Balcao"}, "Cozinha");
  PrinterSelection selection(printer);
  // Nothing matches yet, so a goes to the default. Then b selects Balcao and sends two copies, c
  // finds no match and stays on Balcao, and d sends none: 1 + 2 + 1 = 4 jobs.
  selection.SelectAndPrint("nao instalada", 1, Job("a"));
  selection.SelectAndPrint("balcao on pc", 2, Job("b"));
  selection.SelectAndPrint("outra", 1, Job("c"));
  selection.SelectAndPrint("Balcao", 0, Job("d"));
  EXPECT_EQ(Destinations(printer),
            (std::vector<std::string>{"Cozinha", "Balcao", "Balcao", "Balcao"}));
  selection.SelectAndPrint("COZINHA", 0, Job("e"));  // no copies still selects
  // The selection holds the installed spelling, not the one asked for.
  EXPECT_EQ(selection.Selected(), "Cozinha");
}

TEST(PrinterSelection, FailsClearlyWithoutAnyPrinter) {
  RecordingPrinter printer({}, "");
  PrinterSelection selection(printer);
  try {
    selection.SelectAndPrint("Cozinha", 1, Job("a"));
    FAIL() << "printed without a printer";
  } catch (const platform::UserError& e) {
    EXPECT_STREQ(e.what(), "Nenhuma impressora instalada");
  }
  // With no copies to send, the lack of a printer is no error.
  EXPECT_NO_THROW(selection.SelectAndPrint("Cozinha", 0, Job("a")));
}

// Refuses the job after `accept` copies, as a spooler would.
class RefusingPrinter final : public PrinterBackend {
 public:
  explicit RefusingPrinter(int accept) : accept_(accept) {}
  std::vector<std::string> Destinations() override { return {"Cozinha"}; }
  std::string DefaultDestination() override { return "Cozinha"; }
  void Print(const std::string&, const PrintJob&) override {
    // Tested before the count goes up, so printed holds accepted copies alone: with accept 2, the
    // third call throws and printed stays 2.
    if (printed == accept_) throw platform::UserError("recusado");
    ++printed;
  }
  int printed = 0;

 private:
  int accept_;
};

TEST(PrinterSelection, CopiesSentBeforeAFailureStayPrinted) {
  RefusingPrinter printer(2);
  PrinterSelection selection(printer);
  EXPECT_THROW(selection.SelectAndPrint("Cozinha", 3, Job("a")), platform::UserError);
  EXPECT_EQ(printer.printed, 2);
}

TEST(PrinterSelection, ConcurrentRequestsNeverSplitASelection) {
  RecordingPrinter printer({"Cozinha", "Balcao"}, "Cozinha");
  PrinterSelection selection(printer);
  // The title is the printer asked for, so a job that lands elsewhere shows itself. That would
  // happen if the other thread could change the shared selection between this request's match and
  // its copies.
  auto requests = [&](const std::string& name) {
    for (int i = 0; i < 200; ++i) selection.SelectAndPrint(name, 3, Job(name));
  };
  std::thread kitchen(requests, "Cozinha");
  std::thread counter(requests, "Balcao");
  // Both threads use the locals above by reference, so they have to end before the jobs are read
  // and the test returns.
  kitchen.join();
  counter.join();
  // Each printer's jobs, in the order it got them: the two printers print side by side, each
  // ticket's copies together on its own printer.
  std::map<std::string, std::vector<std::string>> by_printer;
  for (const auto& job : printer.jobs()) by_printer[job.destination].push_back(job.job.title);
  ASSERT_EQ(by_printer.size(), 2u);
  for (const auto& [destination, titles] : by_printer) {
    ASSERT_EQ(titles.size(), 600u);
    for (const std::string& title : titles) EXPECT_EQ(title, destination);
  }
}

// Two requests for the same printer: the copies of one are never mixed with the other's.
TEST(PrinterSelection, ATicketsCopiesStayTogetherOnItsPrinter) {
  RecordingPrinter printer({"Cozinha"}, "Cozinha");
  PrinterSelection selection(printer);
  auto requests = [&](const std::string& title) {
    for (int i = 0; i < 200; ++i) selection.SelectAndPrint("Cozinha", 3, Job(title));
  };
  std::thread first(requests, "a");
  std::thread second(requests, "b");
  first.join();
  second.join();
  const auto jobs = printer.jobs();
  ASSERT_EQ(jobs.size(), 1200u);
  // Each request sends three copies, so if none is split, jobs 0 to 2, 3 to 5 and so on each
  // belong to one request. A copy slipped in from the other thread would mix the titles within a
  // group.
  for (size_t i = 0; i < jobs.size(); i += 3) {
    for (size_t copy = i; copy < i + 3; ++copy) EXPECT_EQ(jobs[copy].job.title, jobs[i].job.title);
  }
}

}  // namespace
}  // namespace report
