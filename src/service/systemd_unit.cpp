// Writes and removes zandova.service, and tells a running systemd about it.
#include "service/systemd_unit.h"

#include <locale.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "api/http_server.h"
#include "platform/paths.h"
#include "platform/user_error.h"

extern char** environ;

namespace service {
namespace {

constexpr const char* kUnitName = "zandova.service";

// systemd's own quoting: the path is one argument whatever it holds, and "%" is no specifier.
std::string QuoteForUnit(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// The cgroup's ceiling: the process with its fonts, schemas and workers under ordinary load
// (about 120 MiB measured, doubled here), the read buffers of every connection there may be,
// and the bodies in flight at their worst (while a body is handled, its copies and its tree
// take up to 16 times its size). Past the budget for bodies the server refuses, not the kernel.
std::string MemoryMax() {
  constexpr size_t kMiB = size_t{1} << 20;
  const api::HttpLimits limits;
  const size_t connections =
      (limits.max_connections + limits.loopback_connection_reserve) * api::ReadBufferBytes(limits);
  const size_t bytes = 256 * kMiB + connections + 16 * limits.max_body_bytes_in_flight;
  return std::to_string((bytes + kMiB - 1) / kMiB) + "M";
}

bool SystemdRunning() { return std::filesystem::exists("/run/systemd/system"); }

int RunSystemctl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = "systemctl";
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs systemctl directly, without a shell; its failure is reported but not fatal, since the
// unit file is what registers the service.
void Systemctl(const std::vector<std::string>& args) {
  if (!SystemdRunning() || !platform::EnvOr("ZANDOVA_UNIT_DIR", "").empty()) return;
  RunSystemctl(args);
}

// For the packaged unit, enabling is the registration itself: its failure is the install's.
void SystemctlOrThrow(const std::vector<std::string>& args) {
  if (RunSystemctl(args) == 0) return;
  std::string command = "systemctl";
  for (const auto& a : args) command += " " + a;
  throw platform::UserError(command + " failed");
}

std::filesystem::path PackagedUnit() {
  return std::filesystem::path(
             platform::EnvOr("ZANDOVA_PACKAGED_UNIT_DIR", "/lib/systemd/system")) /
         kUnitName;
}

// The Debian package's unit runs this very executable: registering means enabling it, never
// writing a copy in /etc that would hide every later package's unit.
bool PackagedUnitRuns(const std::filesystem::path& executable) {
  std::ifstream unit(PackagedUnit());
  const std::string wanted = "ExecStart=" + QuoteForUnit(executable.string());
  for (std::string line; std::getline(unit, line);) {
    if (line == wanted) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path UnitDir() {
  return platform::EnvOr("ZANDOVA_UNIT_DIR", "/etc/systemd/system");
}

std::string UnitFileText(const std::filesystem::path& executable) {
  // The service holds the shop's certificate and customers' data and listens to the network:
  // it runs as its own user, sees the system read-only, writes only below its home, holds no
  // capability (its port is above 1024) and keeps to the system calls of an ordinary service.
  return "[Unit]\n"
         "Description=Zandova\n"
         "After=network-online.target cups.service\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         // READY=1 once it listens; STATUS= what `systemctl status` shows (systemd_notify.cpp).
         "Type=notify\n"
         "ExecStart=" +
         QuoteForUnit(executable.string()) +
         "\n"
         "User=" +
         std::string(kServiceUser) +
         "\n"
         "Group=" +
         std::string(kServiceUser) +
         "\n"
         // Logs and the NFC-e save folder, and the fixed folders of the original layout: state
         // of the machine, not of the installation, and the only place the service may write.
         "StateDirectory=zandova\n"
         "Environment=ZANDOVA_HOME=" +
         std::string(kServiceHome) +
         "\n"
         "Environment=ZANDOVA_DRIVE_ROOT=" +
         std::string(kServiceHome) +
         "\n"
         // A shop's front end sends amounts as "89,90" and its tickets show Brazilian dates,
         // whatever language the machine was installed in; the machine's own LC_* must not
         // override that. The settings file, read at every start, may name others.
         "Environment=LANG=pt_BR.UTF-8 LC_ALL= LC_NUMERIC= LC_TIME=\n"
         "EnvironmentFile=-" +
         std::string(kSettingsFile) +
         "\n"
         "StateDirectoryMode=0750\n"
         "UMask=0027\n"
         "NoNewPrivileges=yes\n"
         "ProtectSystem=strict\n"
         "ProtectHome=read-only\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "DevicePolicy=closed\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "ProcSubset=pid\n"
         "CapabilityBoundingSet=\n"
         "AmbientCapabilities=\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "RemoveIPC=yes\n"
         "KeyringMode=private\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~@privileged @resources\n"
         "SystemCallErrorNumber=EPERM\n"
         "MemoryMax=" +
         MemoryMax() +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=5\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string MissingLocaleNotice() {
  const locale_t locale = newlocale(LC_ALL_MASK, "pt_BR.UTF-8", static_cast<locale_t>(nullptr));
  if (locale != static_cast<locale_t>(nullptr)) {
    freelocale(locale);
    return {};
  }
  return "The unit runs the service with the regional settings pt_BR.UTF-8, which this machine "
         "lacks: the service will not start without them. Generate them:\n"
         "  sed -i 's/^# *pt_BR.UTF-8 UTF-8/pt_BR.UTF-8 UTF-8/' /etc/locale.gen && locale-gen";
}

std::string MissingUserNotice() {
  if (getpwnam(std::string(kServiceUser).c_str())) return {};
  return "The user " + std::string(kServiceUser) +
         " that runs the service does not exist (the Debian package creates it). Create it "
         "before starting the service:\n  useradd --system --user-group --home-dir " +
         std::string(kServiceHome) + " --shell /usr/sbin/nologin " + std::string(kServiceUser);
}

void InstallService(const std::filesystem::path& executable) {
  const auto unit = UnitDir() / kUnitName;
  if (std::filesystem::exists(unit))
    throw platform::UserError("The specified service already exists.");
  if (PackagedUnitRuns(executable)) {
    SystemctlOrThrow({"enable", kUnitName});
    return;
  }
  const auto temporary = unit.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::trunc);
    if (!file) throw platform::UserError(std::strerror(errno));
    file << UnitFileText(executable);
    if (!file.flush()) throw platform::UserError(std::strerror(errno));
  }
  std::error_code ec;
  std::filesystem::rename(temporary, unit, ec);
  if (ec) {
    std::filesystem::remove(temporary);
    throw platform::UserError(ec.message());
  }
  Systemctl({"daemon-reload"});
  Systemctl({"enable", kUnitName});
}

void UninstallService(const std::filesystem::path& executable) {
  const auto unit = UnitDir() / kUnitName;
  if (!std::filesystem::exists(unit) && PackagedUnitRuns(executable)) {
    SystemctlOrThrow({"disable", kUnitName});
    return;
  }
  if (!std::filesystem::exists(unit))
    throw platform::UserError("The specified service does not exist as an installed service.");
  Systemctl({"disable", kUnitName});
  std::error_code ec;
  std::filesystem::remove(unit, ec);
  if (ec) throw platform::UserError(ec.message());
  Systemctl({"daemon-reload"});
}

}  // namespace service
