// A small real printer backend that keeps the jobs it is given, for tests that do not test
// printing itself.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "report/printer_backend.h"

namespace report {

class RecordingPrinter final : public PrinterBackend {
 public:
  struct Job {
    std::string destination;
    PrintJob job;
  };

  explicit RecordingPrinter(std::vector<std::string> destinations = {"Cozinha", "Balcao"},
                            std::string default_destination = "Cozinha")
      : destinations_(std::move(destinations)), default_(std::move(default_destination)) {}

  std::vector<std::string> Destinations() override { return destinations_; }
  std::string DefaultDestination() override { return default_; }
  void Print(const std::string& destination, const PrintJob& job) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back({destination, job});
  }

  std::vector<Job> jobs() const {
    std::lock_guard lock(mutex_);
    return jobs_;
  }

 private:
  std::vector<std::string> destinations_;
  std::string default_;
  mutable std::mutex mutex_;
  std::vector<Job> jobs_;
};

}  // namespace report
