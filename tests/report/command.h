// Runs command-line tools (pdfinfo, pdftotext, zbarimg) on files the tests produce.
#pragma once

#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace report::testing {

struct CommandResult {
  int status = -1;
  std::string output;
};

inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.status = pclose(pipe);
  return result;
}

// A fresh folder under the build tree for one test's files.
inline std::filesystem::path ScratchDir(const std::string& name) {
  auto dir = std::filesystem::path(ZANDOVA_BINARY_DIR) / "test-output" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::filesystem::path WriteFile(const std::filesystem::path& path,
                                       const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Width in pixels from a PNG's IHDR chunk; 0 when the file is not a PNG.
inline uint32_t PngWidth(const std::filesystem::path& png) {
  std::ifstream image(png, std::ios::binary);
  unsigned char header[24] = {};
  image.read(reinterpret_cast<char*>(header), sizeof header);
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!image || !std::equal(header, header + 8, kSignature)) return 0;
  return uint32_t{header[16]} << 24 | uint32_t{header[17]} << 16 | uint32_t{header[18]} << 8 |
         header[19];
}

// "Page size:       226.772 x 1133.86 pts" -> {80, 400} in millimetres.
inline std::pair<double, double> PdfPageSizeMm(const std::filesystem::path& pdf) {
  const std::string info = RunCommand("pdfinfo '" + pdf.string() + "'").output;
  double w = 0, h = 0;
  const auto at = info.find("Page size:");
  if (at != std::string::npos) std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h);
  return {w / 72 * 25.4, h / 72 * 25.4};
}

}  // namespace report::testing
