// Starts the real Mirvello with posix_spawn: stdin from a file, output to a file, its own
// working folder and environment.
#include "installer/mirvello_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace installer::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteScript(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A hard link keeps the file's own path in /proc/self/exe, as a copy would, without copying.
void LinkOrCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

// Records "<name> [arg][arg]..." and says on stdout that it ran.
std::string RecordingBody(const std::string& name, const fs::path& record) {
  return "{ printf '" + name + " '; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >>'" +
         record.string() + "'\necho \"" + name + " ran\"\n";
}

}  // namespace

Installation::Installation(const fs::path& root, const std::string& install_folder_name)
    : root_(root),
      install_dir_(root / install_folder_name),
      bin_dir_(root / "bin"),
      unit_dir_(root / "units"),
      packaged_unit_dir_(root / "packaged-units"),
      work_dir_(root / "work"),
      record_(root / "record.txt") {
  for (const auto& dir : {install_dir_, bin_dir_, unit_dir_, packaged_unit_dir_, work_dir_})
    fs::create_directories(dir);
  LinkOrCopy(fs::path(ZANDOVA_BINARY_DIR) / "src/installer/Mirvello", install_dir_ / "Mirvello");
}

void Installation::AddFakeService() {
  // $0 shows whether the quoted path reached exec whole.
  WriteScript(install_dir_ / "Zandova",
              "{ printf 'Zandova [%s]' \"$0\"; for a in \"$@\"; do printf '[%s]' \"$a\"; done; "
              "echo; } >>'" +
                  record_.string() + "'\necho \"Zandova ran\"\n");
}

void Installation::AddRealService() {
  LinkOrCopy(fs::path(ZANDOVA_BINARY_DIR) / "src/service/Zandova", install_dir_ / "Zandova");
}

void Installation::AddFakeSystemctl() {
  WriteScript(bin_dir_ / "systemctl", RecordingBody("systemctl", record_));
}

void Installation::AddPackagedUnit() {
  std::ofstream(packaged_unit_dir_ / "zandova.service")
      << "[Unit]\nDescription=Zandova\n\n[Service]\nType=notify\nExecStart=\""
      << (install_dir_ / "Zandova").string() << "\"\n\n[Install]\nWantedBy=multi-user.target\n";
}

MirvelloRun Installation::Run(const std::string& input) const {
  const auto in_file = root_ / "stdin.txt";
  const auto out_file = root_ / "stdout.txt";
  std::ofstream(in_file, std::ios::binary) << input;
  fs::remove(out_file);
  fs::remove(record_);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "PATH=", 5) != 0 && std::strncmp(*e, "ZANDOVA_", 8) != 0)
      env.emplace_back(*e);
  }
  // Only the stand-ins: the machine's own systemctl must never be reached.
  env.push_back("PATH=" + bin_dir_.string());
  env.push_back("ZANDOVA_UNIT_DIR=" + unit_dir_.string());
  env.push_back("ZANDOVA_PACKAGED_UNIT_DIR=" + packaged_unit_dir_.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, work_dir_.c_str());
  const std::string program = (install_dir_ / "Mirvello").string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  MirvelloRun run;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.out = ReadAll(out_file);
  run.record = ReadAll(record_);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    run.out += "<exit status " + std::to_string(status) + ">";
  return run;
}

}  // namespace installer::testing
