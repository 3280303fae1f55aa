// Turns at each printer: the copies of one request at a time, in order of arrival. A printer
// that does not take its jobs holds only the requests for it, and only a few of those: the
// service's workers stay free for every other printer and for requests that print nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

#include "platform/operator_warning.h"
#include "report/printer_backend.h"

namespace report {

struct TurnLimits {
  // A printer whose current copy has waited this long is taken for one not taking its jobs;
  // a working receipt printer takes a ticket well within it.
  std::chrono::milliseconds slow_after = std::chrono::seconds(2);
  // How many requests may wait behind such a printer; the next ones are refused at once.
  size_t max_waiting = 8;
};

class PrinterTurns {
 public:
  // stop: the service is stopping; every wait ends at once. warn: the operator's channel.
  explicit PrinterTurns(std::stop_token stop = {}, TurnLimits limits = {},
                        platform::OncePerCondition::Sink warn = platform::OperatorWarning);
  PrinterTurns(const PrinterTurns&) = delete;
  PrinterTurns& operator=(const PrinterTurns&) = delete;

  // One request's turn at a printer, held until it goes out of scope.
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    ~Turn();

    // A copy was taken by the printer: it works (again, when it had failed).
    void Taken();
    // The printer did not take a copy: those waiting for it give up, the operator hears of it.
    void Failed(const PrinterFault& fault);

   private:
    friend class PrinterTurns;
    Turn(PrinterTurns& turns, const std::string& printer) : turns_(&turns), printer_(printer) {}

    PrinterTurns* turns_;
    std::string printer_;
  };

  // Waits for this request's turn at the printer. Throws platform::UserError, having sent
  // nothing, when the service stops, when the request ahead failed because the printer does not
  // take its jobs, or when that printer is slow and max_waiting requests already wait for it.
  Turn Wait(const std::string& printer);

 private:
  using Clock = std::chrono::steady_clock;

  struct Lane {
    bool busy = false;
    Clock::time_point copy_since;  // when the current copy went out
    std::deque<uint64_t> waiting;  // in order of arrival
    uint64_t faults = 0;           // a waiter that sees this rise gives up
    std::string fault;             // what the last fault said
    bool failing = false;          // since the last fault, nothing taken
  };

  bool Slow(const Lane& lane) const;
  [[noreturn]] void Refuse(const std::string& printer) const;
  void Leave(Lane& lane, uint64_t id);
  void Release(const std::string& printer);

  std::stop_token stop_;
  TurnLimits limits_;
  platform::OncePerCondition warnings_;
  std::mutex mutex_;  // held only to look at or change the lanes, never while printing
  std::condition_variable_any changed_;
  std::map<std::string, Lane> lanes_;  // one per printer printed on, as CUPS names it
  uint64_t next_id_ = 0;
};

}  // namespace report
