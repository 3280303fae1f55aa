// The real Zandova executable started on a free port for a test, stopped with SIGTERM.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

extern char** environ;

namespace test_support {

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class ServiceProcess {
 public:
  // `env` is a shell prefix of extra variables ("A=1 B=2"); the home folder is `home`.
  ServiceProcess(const std::filesystem::path& home, const std::string& env = "") {
    const auto out = home / "service-out.txt";
    const std::string command = "ZANDOVA_HOME='" + home.string() + "' ZANDOVA_PORT=0 " + env +
                                " exec '" + Executable() + "' >'" + out.string() + "' 2>&1";
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      return;
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      std::smatch match;
      const std::string text = ReadWholeFile(out);
      if (std::regex_search(text, match, std::regex("listening on port (\\d+)")))
        port_ = std::stoi(match[1]);
      if (port_ == 0) usleep(10'000);
    }
  }
  ~ServiceProcess() { Stop(); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // SIGTERM and wait; returns the exit status as waitpid gives it.
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }

  static std::string Executable() {
    return std::string(ZANDOVA_BINARY_DIR) + "/src/service/Zandova";
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace test_support
