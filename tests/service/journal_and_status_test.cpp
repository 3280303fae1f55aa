// What a technician reads about the running service: the start-up lines, a line for every
// failure answer, and the state systemd shows (Type=notify), with the real executable.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "service/systemd_notify.h"
#include "test_support/service_process.h"
#include "test_support/temp_dir.h"

namespace service {
namespace {

// A socket standing in for systemd's notification socket: "/path" or "@abstract".
class NotifyListener {
 public:
  explicit NotifyListener(const std::string& name) : name_(name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~NotifyListener() { close(fd_); }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  bool bound() const { return bound_; }
  // The next datagram, or "" after 5 s.
  std::string Next() const {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return "";
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }
  // Datagrams until one contains `wanted`; that one, or "" when none came.
  std::string Until(const std::string& wanted) const {
    for (std::string d = Next(); !d.empty(); d = Next()) {
      if (d.find(wanted) != std::string::npos) return d;
    }
    return "";
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(NotifySystemd, SendsToASocketFileOrAnAbstractNameAndNowhereElse) {
  test_support::TempDir dir;
  for (const std::string& name :
       {(dir.path() / "notify").string(), "@zandova-test-" + std::to_string(getpid())}) {
    SCOPED_TRACE(name);
    const NotifyListener listener(name);
    ASSERT_TRUE(listener.bound());
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_TRUE(NotifySystemd("READY=1\nSTATUS=listening"));
    EXPECT_EQ(listener.Next(), "READY=1\nSTATUS=listening");
  }
  for (const char* unusable : {"", "relative/path", "@"}) {
    setenv("NOTIFY_SOCKET", unusable, 1);
    EXPECT_FALSE(NotifySystemd("READY=1")) << unusable;
  }
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(NotifySystemd("READY=1"));
}

TEST(ServiceStartUp, NamesRegionalSettingsAddressOriginsAndCertificates) {
  test_support::TempDir dir;
  const auto certificates = dir.path() / "certificados";
  std::filesystem::create_directory(certificates);
  struct Case {
    std::string environment;
    std::vector<std::string> lines;  // in this order
    bool network_warning;
  };
  const Case cases[] = {
      {"LC_ALL= LANG=pt_BR.UTF-8 ZANDOVA_BIND=0.0.0.0 ZANDOVA_ALLOWED_ORIGINS= "
       "ZANDOVA_CERT_DIR='" +
           certificates.string() + "'",
       {"Regional settings pt_BR.UTF-8: decimal separator \",\", 31 December 2026 written "
        "31/12/2026\n",
        "Listening address 0.0.0.0: reachable from the network\n",
        "Origins: any web page may call (no ZANDOVA_ALLOWED_ORIGINS)\n",
        "Certificates: only below " + certificates.string() + "\n"},
       true},
      {"LC_ALL= LANG=C.UTF-8 ZANDOVA_BIND=127.0.0.1 "
       "ZANDOVA_ALLOWED_ORIGINS=http://localhost:3000 ZANDOVA_CERT_DIR='" +
           (dir.path() / "nada").string() + "'",
       {"Regional settings C.UTF-8: decimal separator \".\"",
        "warning: amounts sent as text with a decimal comma (\"89,90\") are refused",
        "Listening address 127.0.0.1: this machine only\n", "Origins: only http://localhost:3000\n",
        "warning: Certificates: only below " + (dir.path() / "nada").string() +
            " (no such folder: every certificate is refused)\n"},
       false},
      {"LC_ALL= LANG=pt_BR.UTF-8 ZANDOVA_BIND=::1 ZANDOVA_CERT_DIR=",
       {"Listening address ::1: this machine only\n",
        "Certificates: any file a request names (no ZANDOVA_CERT_DIR)\n"},
       false},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    const auto home = dir.path() / std::to_string(++run);
    std::filesystem::create_directory(home);
    std::string output;
    {
      test_support::ServiceProcess zandova(home, c.environment);
      ASSERT_NE(zandova.port(), 0) << test_support::ReadWholeFile(home / "service-out.txt");
      output = test_support::ReadWholeFile(home / "service-out.txt");
    }
    size_t at = 0;
    for (const auto& line : c.lines) {
      const size_t found = output.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\nin:\n" << output;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(output.find("warning: any web page, on this machine or on another one of the "
                          "network, can print, issue and cancel") != std::string::npos,
              c.network_warning)
        << output;
  }
}

TEST(ServiceStartUp, RegionalSettingsThatAreNotInstalledStopTheStart) {
  test_support::TempDir dir;
  const std::string command = "LC_ALL= LANG=xx_YY.UTF-8 ZANDOVA_HOME='" + dir.path().string() +
                              "' ZANDOVA_PORT=0 '" + test_support::ServiceProcess::Executable() +
                              "' >'" + (dir.path() / "out.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(test_support::ReadWholeFile(dir.path() / "out.txt"),
            "LANG: the regional settings \"xx_YY.UTF-8\" are not installed on this machine; "
            "generate them (add them to /etc/locale.gen and run locale-gen) or name installed "
            "ones (locale -a)\n");
}

// READY once listening, the state on every change, failures in the journal and in the state;
// never a request's body.
TEST(ServiceStatus, TellsSystemdWhatItDoesAndJournalsEveryFailureAnswer) {
  test_support::TempDir dir;
  const auto socket_path = dir.path() / "notify";
  const NotifyListener systemd(socket_path.string());
  ASSERT_TRUE(systemd.bound());
  test_support::ServiceProcess zandova(
      dir.path(), "LC_ALL= LANG=pt_BR.UTF-8 ZANDOVA_BIND=127.0.0.1 NOTIFY_SOCKET='" +
                      socket_path.string() + "' ZANDOVA_PROBE_URL=http://127.0.0.1:1/");
  ASSERT_NE(zandova.port(), 0);
  const std::string where = "127.0.0.1:" + std::to_string(zandova.port());
  EXPECT_EQ(systemd.Next(), "READY=1\nSTATUS=listening on " + where);

  httplib::Client client("127.0.0.1", zandova.port());
  auto ticket =
      client.Post("/pedido", R"({"senhaCertificado":"segredo-do-caixa"})", "application/json");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->status, 500);
  auto sale = client.Post("/pedido/nfce", R"({"csc":"segredo-do-csc"})", "application/json");
  ASSERT_TRUE(sale);
  EXPECT_EQ(sale->status, 500);
  const std::string failed = systemd.Until("last NFC-e failure");
  EXPECT_NE(failed.find("STATUS=listening on " + where + "; last NFC-e failure "),
            std::string::npos)
      << failed;
  EXPECT_NE(failed.find(" /pedido/nfce: " + sale->body), std::string::npos) << failed;

  kill(zandova.pid(), SIGUSR1);
  EXPECT_NE(systemd.Until("STATUS=paused").find("; last NFC-e failure"), std::string::npos);
  kill(zandova.pid(), SIGUSR2);
  EXPECT_NE(systemd.Until("STATUS=listening on " + where), "");
  zandova.Stop();
  EXPECT_EQ(systemd.Until("STOPPING=1").rfind("STOPPING=1\nSTATUS=stopping", 0), 0u);

  const std::string journal = test_support::ReadWholeFile(dir.path() / "service-out.txt");
  for (const std::string& line : {"error: POST /pedido answered 500: " + ticket->body + "\n",
                                  "error: POST /pedido/nfce answered 500: " + sale->body + "\n",
                                  std::string("Paused: not listening until continued\n"),
                                  "Continued: listening on " + where + "\n"}) {
    EXPECT_NE(journal.find(line), std::string::npos) << line << "\nin:\n" << journal;
  }
  EXPECT_EQ(journal.find("segredo"), std::string::npos) << journal;
}

}  // namespace
}  // namespace service
