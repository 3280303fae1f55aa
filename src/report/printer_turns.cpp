// Per-printer turns with a bounded queue behind a printer that does not take its jobs.
#include "report/printer_turns.h"

#include <algorithm>
#include <utility>

#include "platform/user_error.h"

namespace report {
namespace {

// How often a waiter looks again whether the printer ahead of it has become slow.
constexpr auto kRecheck = std::chrono::milliseconds(100);

std::string Failure(const std::string& printer, const std::string& why) {
  return "Falha ao imprimir em " + printer + ": " + why + "; este pedido não foi enviado";
}

}  // namespace

PrinterTurns::PrinterTurns(std::stop_token stop, TurnLimits limits,
                           platform::OncePerCondition::Sink warn)
    : stop_(std::move(stop)), limits_(limits), warnings_(std::move(warn)) {}

// The caller holds mutex_. A fault keeps the lane slow even while it is idle, until Taken clears
// failing; without a fault, only a copy that has been out for slow_after counts.
bool PrinterTurns::Slow(const Lane& lane) const {
  return lane.failing || (lane.busy && Clock::now() - lane.copy_since >= limits_.slow_after);
}

void PrinterTurns::Refuse(const std::string& printer) const {
  throw platform::UserError(Failure(printer, "a impressora não está recebendo os trabalhos e " +
                                                 std::to_string(limits_.max_waiting) +
                                                 " pedidos já aguardam por ela"));
}

// The caller holds mutex_ and id must still be in the queue, since erasing the end iterator is
// undefined. Everyone is woken because the departure may bring another waiter to the front.
void PrinterTurns::Leave(Lane& lane, uint64_t id) {
  lane.waiting.erase(std::ranges::find(lane.waiting, id));
  changed_.notify_all();
}

PrinterTurns::Turn PrinterTurns::Wait(const std::string& printer) {
  std::unique_lock lock(mutex_);
  // The reference survives the unlocked waits below: map nodes stay put when other printers are
  // added, and lanes are not erased.
  Lane& lane = lanes_[printer];
  if (Slow(lane) && lane.waiting.size() >= limits_.max_waiting) Refuse(printer);
  const uint64_t id = next_id_++;
  // Comparing a count taken on arrival, rather than testing failing, lets a request that comes
  // after a fault still try the printer, which is how a recovery is noticed.
  const uint64_t faults_seen = lane.faults;
  lane.waiting.push_back(id);
  for (;;) {
    if (stop_.stop_requested()) {
      Leave(lane, id);
      throw platform::UserError(Failure(printer, "o serviço está parando"));
    }
    // Tested before the turn is granted, so waiters give up after a fault instead of taking the
    // printer that the failed request has just freed.
    if (lane.faults != faults_seen) {
      Leave(lane, id);
      throw platform::UserError(
          Failure(printer, "a impressora não recebeu o pedido anterior (" + lane.fault + ")"));
    }
    if (!lane.busy && lane.waiting.front() == id) {
      lane.waiting.pop_front();
      lane.busy = true;
      lane.copy_since = Clock::now();
      return Turn(*this, printer);
    }
    // Places count from 0: with max_waiting at 8, places 0 to 7 stay and place 8 onwards is
    // refused once the lane turns slow.
    const auto place =
        static_cast<size_t>(std::ranges::find(lane.waiting, id) - lane.waiting.begin());
    if (place >= limits_.max_waiting && Slow(lane)) {
      Leave(lane, id);
      Refuse(printer);
    }
    // The timeout is needed because a lane becomes slow by time passing, which notifies nobody.
    changed_.wait_for(lock, stop_, kRecheck, [&] {
      return lane.faults != faults_seen || (!lane.busy && lane.waiting.front() == id);
    });
  }
}

void PrinterTurns::Release(const std::string& printer) {
  {
    std::lock_guard lock(mutex_);
    lanes_[printer].busy = false;
  }
  changed_.notify_all();
}

// The moved-from turn keeps a null turns_, so its destructor does not release the printer a second
// time.
PrinterTurns::Turn::Turn(Turn&& other) noexcept
    : turns_(std::exchange(other.turns_, nullptr)), printer_(std::move(other.printer_)) {}

PrinterTurns::Turn::~Turn() {
  if (turns_) turns_->Release(printer_);
}

void PrinterTurns::Turn::Taken() {
  {
    std::lock_guard lock(turns_->mutex_);
    Lane& lane = turns_->lanes_[printer_];
    // The clock restarts with each copy, so slow_after applies to one copy and not to the whole
    // request.
    lane.copy_since = Clock::now();
    lane.failing = false;
  }
  turns_->warnings_.Recovered(printer_, "Printer " + printer_ + " takes jobs again");
}

void PrinterTurns::Turn::Failed(const PrinterFault& fault) {
  {
    std::lock_guard lock(turns_->mutex_);
    Lane& lane = turns_->lanes_[printer_];
    ++lane.faults;
    lane.fault = fault.detail();
    lane.failing = true;
  }
  turns_->changed_.notify_all();
  turns_->warnings_.Failed(
      printer_, fault.condition(),
      "Printer " + printer_ + " is not taking jobs (" + fault.condition() + "): " + fault.detail());
}

}  // namespace report
