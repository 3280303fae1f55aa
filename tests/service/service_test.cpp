// The Zandova executable as systemd and an operator use it: switches, signals, start failure.
#include <gtest/gtest.h>
#include <httplib.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "service/command_line.h"
#include "service/systemd_unit.h"
#include "test_support/service_process.h"
#include "test_support/temp_dir.h"

namespace service {
namespace {

// The path comes from a macro set at build time. RunCommand puts it between single quotes for the
// shell, and the unit tests resolve it with canonical before they compare or pass it on.
const std::string kZandova = std::string(ZANDOVA_BINARY_DIR) + "/src/service/Zandova";

// The -1 stands for no run at all: WEXITSTATUS gives 0 to 255, so a real exit cannot be mistaken
// for it.
struct Run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, not as an error, so an expectation of ""
// also holds for a missing file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs a command line through the shell with the given environment prefix, capturing output.
Run RunCommand(const std::string& env, const std::string& args, const std::filesystem::path& dir) {
  // The two names are fixed, so a second run in the same folder overwrites the first one's output;
  // each Run carries its own copy of the text.
  const auto out = dir / "out.txt", err = dir / "err.txt";
  // The environment stands before the quoted path so the shell sets it for this one command only.
  // Empty args start the service itself, and the call then returns only once that process ends.
  const std::string command =
      env + " '" + kZandova + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  // std::system gives a wait status, not an exit code: on Linux an exit of 1 arrives as 256, and
  // WEXITSTATUS turns it back into 1.
  return {WEXITSTATUS(status), ReadFile(out), ReadFile(err)};
}

TEST(CommandLine, RecognisesSwitchesInAnyFormAndCase) {
  const auto line = ParseCommandLine({"/INSTALL", "-Silent"});
  EXPECT_TRUE(line.install);
  EXPECT_TRUE(line.silent);
  EXPECT_FALSE(line.uninstall);
  EXPECT_TRUE(ParseCommandLine({"-uninstall"}).uninstall);
  EXPECT_TRUE(ParseCommandLine({"/UnInstall"}).uninstall);
  // The three words after --preview are its values, even "/pedido", which begins with a slash as a
  // switch would.
  const auto preview = ParseCommandLine({"--preview", "/pedido", "a.json", "b.png"});
  EXPECT_EQ(preview.preview, (std::vector<std::string>{"/pedido", "a.json", "b.png"}));
  EXPECT_EQ(ParseCommandLine({"--nfce-xml", "v.json"}).nfce_xml, "v.json");
  // A word that is no switch is kept as typed in unknown, not dropped.
  EXPECT_EQ(ParseCommandLine({"/instalar"}).unknown, "/instalar");
}

// The steps build on each other: install, a second install that must be refused, uninstall, and a
// second uninstall that must be refused too. ZANDOVA_UNIT_DIR sends the unit file to the temporary
// folder, so the machine's own units stay untouched.
TEST(SystemdUnit, InstallsOnceVerifiesAndUninstalls) {
  test_support::TempDir dir;
  const std::string env = "ZANDOVA_UNIT_DIR='" + dir.path().string() + "'";
  const auto unit = dir.path() / "zandova.service";

  auto installed = RunCommand(env, "/install", dir.path());
  EXPECT_EQ(installed.exit_code, 0);
  EXPECT_EQ(installed.out, "Service installed successfully\n");
  const std::string text = ReadFile(unit);
  EXPECT_NE(text.find("Description=Zandova\n"), std::string::npos);
  // The unit is expected to hold the resolved path, so a build folder reached through a symbolic
  // link still matches.
  EXPECT_NE(text.find("ExecStart=\"" + std::filesystem::canonical(kZandova).string() + "\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos);
  // Logs and authorized notes live outside the installation folder, which a package replaces.
  EXPECT_NE(text.find("StateDirectory=zandova\nEnvironment=ZANDOVA_HOME=/var/lib/zandova\n"),
            std::string::npos);
  EXPECT_NE(text.find("WantedBy=multi-user.target\n"), std::string::npos);
  const std::string verify = "systemd-analyze verify '" + unit.string() + "' 2>'" +
                             (dir.path() / "verify.txt").string() + "'";
  EXPECT_EQ(std::system(verify.c_str()), 0) << ReadFile(dir.path() / "verify.txt");

  // Silent empties standard output only; the refusal still has to reach standard error and the
  // exit code.
  auto again = RunCommand(env, "-INSTALL /SILENT", dir.path());
  EXPECT_NE(again.exit_code, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err,
            "Service \"Zandova\" failed to install with error: \"The specified service already "
            "exists.\"\n");
  // The refused install must leave the existing unit exactly as it was, byte for byte.
  EXPECT_EQ(ReadFile(unit), text);

  auto removed = RunCommand(env, "/uninstall /silent", dir.path());
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_EQ(removed.out, "");
  EXPECT_FALSE(std::filesystem::exists(unit));
  auto missing = RunCommand(env, "/uninstall", dir.path());
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_EQ(missing.err,
            "Service \"Zandova\" failed to uninstall with error: \"The specified service does not "
            "exist as an installed service.\"\n");
}

// The unit confines the service: its own user, a read-only system, writes only to its home, no
// capabilities. systemd's own checker judges it, offline, as it would the installed unit.
TEST(UnitFileText, ConfinesTheServiceAsSystemdJudgesIt) {
  test_support::TempDir dir;
  const auto unit = dir.path() / "zandova.service";
  const std::string text = UnitFileText(std::filesystem::canonical(kZandova));
  std::ofstream(unit) << text;
  // Each entry ends in a newline so that the value is matched to its end:
  // "CapabilityBoundingSet=\n" is found only if the list is empty. The LANG and EnvironmentFile
  // literals have no comma between them and form one entry, so the two lines must also be adjacent
  // and in that order.
  for (const char* line :
       {"User=zandova\n", "Group=zandova\n", "NoNewPrivileges=yes\n", "ProtectSystem=strict\n",
        "ProtectHome=read-only\n", "PrivateTmp=yes\n", "StateDirectory=zandova\n",
        "StateDirectoryMode=0750\n", "UMask=0027\n", "CapabilityBoundingSet=\n",
        "Environment=ZANDOVA_DRIVE_ROOT=/var/lib/zandova\n",
        // Brazilian whatever the machine's language; the settings file read at every start
        // may say otherwise, and systemd hears when the service really listens.
        "Environment=LANG=pt_BR.UTF-8 LC_ALL= LC_NUMERIC= LC_TIME=\n"
        "EnvironmentFile=-/etc/zandova/zandova.conf\n",
        "Type=notify\n", "MemoryMax=870M\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("ReadWritePaths"), std::string::npos);  // nothing writable but the home
  const auto report = dir.path() / "security.txt";
  const std::string verify =
      "systemd-analyze verify '" + unit.string() + "' >'" + report.string() + "' 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0) << ReadFile(report);
  // Exposure on systemd's 0-10 scale, times ten: at most 2.0 ("OK").
  const std::string security = "systemd-analyze security --offline=true --threshold=20 '" +
                               unit.string() + "' >'" + report.string() + "' 2>&1";
  EXPECT_EQ(std::system(security.c_str()), 0) << ReadFile(report);
}

TEST(UnitFileText, SaysHowToCreateAMissingServiceUser) {
  const std::string notice = MissingUserNotice();
  // Which branch runs depends on the machine: with the user present the notice must be empty,
  // otherwise it must give the full command.
  if (getpwnam("zandova")) {
    EXPECT_EQ(notice, "");
  } else {
    EXPECT_NE(notice.find("useradd --system --user-group --home-dir /var/lib/zandova --shell "
                          "/usr/sbin/nologin zandova"),
              std::string::npos)
        << notice;
  }
}

// Quotes keep the space in "Meu Caixa" from splitting the path, and "100%" becomes "100%%" because
// systemd expands a single percent sign as a specifier.
TEST(UnitFileText, QuotesPathsSystemdWouldSplitOrExpand) {
  EXPECT_NE(UnitFileText("/opt/Meu Caixa/100%/Zandova")
                .find("ExecStart=\"/opt/Meu Caixa/100%%/Zandova\"\n"),
            std::string::npos);
}

TEST(ServiceProcess, StartFailsOnABusyPortWithTheSystemsText) {
  test_support::TempDir dir;
  httplib::Server holder;
  // The test takes a free port first and gives the service the same number, so the service's own
  // bind is bound to collide.
  const int port = holder.bind_to_any_port("0.0.0.0");
  ASSERT_GT(port, 0);
  auto run =
      RunCommand("ZANDOVA_HOME='" + dir.path().string() + "' ZANDOVA_PORT=" + std::to_string(port),
                 "", dir.path());
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(run.err, "Service failed on start: Address already in use\n");
}

TEST(ServiceProcess, RefusesToStartOnABindSettingThatIsNoAddress) {
  test_support::TempDir dir;
  auto run =
      RunCommand("ZANDOVA_HOME='" + dir.path().string() + "' ZANDOVA_PORT=0 ZANDOVA_BIND=eth0", "",
                 dir.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "ZANDOVA_BIND: \"eth0\" is not an IP address; use 127.0.0.1 to serve this machine "
            "only, or one address of this machine\n");
}

// Pause stops listening, continue listens again, SIGTERM ends it with the log flushed.
TEST(ServiceProcess, PausesContinuesAndStopsOnSignals) {
  test_support::TempDir dir;
  test_support::ServiceProcess zandova(dir.path());
  const int port = zandova.port();
  ASSERT_NE(port, 0) << "the service never said it was listening";
  // Each call uses a new client and so a new connection, which shows whether the service accepts
  // one now. No answer at all counts as -1.
  auto post = [port] {
    httplib::Client client("127.0.0.1", port);
    auto result = client.Post("/pedido", "x", "text/plain");
    return result ? result->status : -1;
  };
  // Signals take effect some time after kill returns, so this polls up to 500 times, 10 ms apart,
  // about 5 s plus the requests. It returns the last status seen, which a failed expectation then
  // shows.
  auto wait_for = [&](int wanted) {
    int status = post();
    for (int i = 0; i < 500 && status != wanted; ++i, status = post()) usleep(10'000);
    return status;
  };
  EXPECT_EQ(post(), 200);
  kill(zandova.pid(), SIGUSR1);
  EXPECT_EQ(wait_for(-1), -1);
  kill(zandova.pid(), SIGUSR2);
  EXPECT_EQ(wait_for(200), 200);
  // The log is read only after the process has ended, since the flush is part of stopping.
  const int status = zandova.Stop();
  // WIFEXITED tells an orderly exit from a process that the signal simply killed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  bool logged = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "Log_Conteudo")) {
    logged = ReadFile(entry.path()).find("] x\n") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace service
