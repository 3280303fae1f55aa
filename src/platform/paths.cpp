// Resolves the program's folders from the executable and the environment.
#include "platform/paths.h"

#include <unistd.h>

#include <cstdlib>

#ifndef ZANDOVA_SOURCE_DATA_DIR
#define ZANDOVA_SOURCE_DATA_DIR ""
#endif

namespace platform {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : path;
}

std::filesystem::path ExecutableDir() { return ExecutablePath().parent_path(); }

std::string ExecutableStem() { return ExecutablePath().stem().string(); }

std::filesystem::path HomeDir() {
  return std::filesystem::path(EnvOr("ZANDOVA_HOME", ExecutableDir().string()));
}

std::filesystem::path DataDir() {
  const std::string env = EnvOr("ZANDOVA_DATA", "");
  if (!env.empty()) return env;
  auto beside = ExecutableDir() / "data";
  if (std::filesystem::is_directory(beside)) return beside;
  return std::filesystem::path(ZANDOVA_SOURCE_DATA_DIR);
}

std::filesystem::path MapWindowsPath(const std::string& windows_path) {
  std::string rest = windows_path;
  if (rest.size() >= 2 && rest[1] == ':') rest.erase(0, 2);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  return std::filesystem::path(EnvOr("ZANDOVA_DRIVE_ROOT", "/")) / rest;
}

}  // namespace platform
