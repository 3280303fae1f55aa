// A cupsd of the test's own (own configuration, spool and socket), so that fault drills can
// stop, hang or reconfigure it without touching the machine's print service or its queues.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "report/command.h"

extern char** environ;

namespace test_support {

class PrivateCups {
 public:
  // dir: an empty folder with a short path (it holds the server's socket).
  explicit PrivateCups(std::filesystem::path dir) : dir_(std::move(dir)) {
    for (const char* sub : {"spool", "cache", "state", "log"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
    std::filesystem::create_directories(dir_ / "tmp");
    std::filesystem::permissions(dir_ / "tmp",
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    WriteConfiguration();
    Start();
  }
  ~PrivateCups() {
    Resume();
    Stop();
  }
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  std::string socket() const { return (dir_ / "cups.sock").string(); }

  void Start() {
    const std::string conf = (dir_ / "cupsd.conf").string();
    const std::string files = (dir_ / "cups-files.conf").string();
    const char* argv[] = {"cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    if (posix_spawnp(&pid_, "cupsd", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      throw std::runtime_error("cupsd not started");
    }
    for (int i = 0; i < 200 && !Running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!Running()) throw std::runtime_error("private cupsd did not come up");
  }
  // SIGTERM and wait: the server saves its queues and is gone, socket and all.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    std::filesystem::remove(socket());
  }
  // A server that accepts connections and never answers.
  void Hang() { kill(pid_, SIGSTOP); }
  void Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }

  // Runs an administration command (lpadmin, cupsenable, ...) against this server.
  report::testing::CommandResult Admin(const std::string& command, const std::string& args) {
    return report::testing::RunCommand(command + " -h '" + socket() + "' " + args);
  }

 private:
  bool Running() {
    return std::filesystem::exists(socket()) &&
           report::testing::RunCommand("lpstat -h '" + socket() + "' -r")
                   .output.find("is running") != std::string::npos;
  }

  void WriteConfiguration() {
    std::ofstream(dir_ / "cupsd.conf") << "LogLevel warn\n"
                                       << "Listen " << socket() << "\n"
                                       << "Browsing No\nWebInterface No\n"
                                       << "<Location />\n  Order allow,deny\n  Allow all\n"
                                       << "</Location>\n"
                                       << "<Policy default>\n  <Limit All>\n"
                                       << "    Order deny,allow\n  </Limit>\n</Policy>\n";
    std::ofstream(dir_ / "cups-files.conf")
        << "SystemGroup root\nPeerCred on\n"
        << "ServerRoot " << dir_.string() << "\n"
        << "RequestRoot " << (dir_ / "spool").string() << "\n"
        << "CacheDir " << (dir_ / "cache").string() << "\n"
        << "StateDir " << (dir_ / "state").string() << "\n"
        << "TempDir " << (dir_ / "tmp").string() << "\n"
        << "AccessLog " << (dir_ / "log/access_log").string() << "\n"
        << "ErrorLog " << (dir_ / "log/error_log").string() << "\n"
        << "PageLog " << (dir_ / "log/page_log").string() << "\n";
  }

  std::filesystem::path dir_;
  pid_t pid_ = 0;
};

}  // namespace test_support
