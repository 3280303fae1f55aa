// Finds what the cups-pdf test queues printed (scripts/cups-setup.sh): one folder per queue under
// ZANDOVA_PDF_OUT, file names holding the job title.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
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

// The finished PDFs of that title, but for those in skip.
inline std::vector<std::filesystem::path> PrintedPdfs(
    const std::string& queue, const std::string& title,
    const std::set<std::filesystem::path>& skip = {}) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(PdfFolder(queue), ec)) {
    const std::string name = entry.path().filename().string();
    if (skip.contains(entry.path())) continue;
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

inline std::string PdfText(const std::filesystem::path& pdf) {
  return RunCommand("pdftotext -layout '" + pdf.string() + "' -").output;
}

// Like WaitForPdfs, keeping only the PDFs whose text holds marker.
inline std::vector<std::filesystem::path> WaitForPdfsWith(const std::string& queue,
                                                          const std::string& title,
                                                          const std::string& marker, size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A finished PDF never changes: each is read once, or the folder's history (hundreds of files
  // on a machine that has run the tests a while) would outlast the minute.
  // Nor can a PDF older than a few minutes be this run's.
  std::set<std::filesystem::path> without_marker;
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(3);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(PdfFolder(queue), ec)) {
    if (entry.last_write_time(ec) < old) without_marker.insert(entry.path());
  }
  std::vector<std::filesystem::path> found;
  for (;;) {
    for (const auto& pdf : PrintedPdfs(queue, title, without_marker)) {
      if (std::ranges::find(found, pdf) != found.end()) continue;
      if (PdfText(pdf).find(marker) != std::string::npos) {
        found.push_back(pdf);
      } else {
        without_marker.insert(pdf);
      }
    }
    if (found.size() >= count || std::chrono::steady_clock::now() >= give_up) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

}  // namespace report::testing
