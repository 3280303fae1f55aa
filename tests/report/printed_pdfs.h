// Finds what the cups-pdf test queues printed (.ci/cups-setup.sh): one folder per queue under
// ZANDOVA_PDF_OUT, file names holding the job title.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "report/command.h"

namespace report::testing {

inline std::filesystem::path PdfFolder(const std::string& queue) {
  const char* out = std::getenv("ZANDOVA_PDF_OUT");
  return std::filesystem::path(out && *out ? out : "/var/spool/zandova-pdf") / queue;
}

// A job title no other run has used, so that files are told apart in a shared folder.
inline std::string UniqueTitle(const std::string& prefix) {
  std::random_device random;
  return prefix + std::to_string(random()) + std::to_string(random());
}

inline std::vector<std::filesystem::path> PrintedPdfs(const std::string& queue,
                                                      const std::string& title) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(PdfFolder(queue), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find(title) != std::string::npos && entry.path().extension() == ".pdf" &&
        RunCommand("pdfinfo '" + entry.path().string() + "' >/dev/null").status == 0) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Waits until count finished PDFs of that title are in the queue's folder (cups-pdf runs
// ghostscript, so a job takes a moment), or gives up after a minute.
inline std::vector<std::filesystem::path> WaitForPdfs(const std::string& queue,
                                                      const std::string& title, size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto found = PrintedPdfs(queue, title);
  while (found.size() < count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    found = PrintedPdfs(queue, title);
  }
  return found;
}

// Whether CUPS holds no unfinished job of that title, i.e. nothing more will arrive.
inline bool QueuesIdle() { return RunCommand("lpstat -o").output.empty(); }

}  // namespace report::testing
