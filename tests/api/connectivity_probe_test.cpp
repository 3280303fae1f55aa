// The probe against a real HTTP server on loopback and against a closed port.
#include "api/connectivity_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace api {
namespace {

// A local page server: /ok 200, /vazio 204, /movido 301 to /ok, /erro 500.
class ProbeServer {
 public:
  ProbeServer() {
    server_.Get("/ok", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("ok", "text/plain");
    });
    server_.Get("/vazio", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    server_.Get("/movido",
                [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/ok", 301); });
    server_.Get("/erro", [](const httplib::Request&, httplib::Response& r) { r.status = 500; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be missed; start it fully first.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ProbeServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port that nothing listens on: bound once by us, then released.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(VerificaConexao, OnlyASuccessStatusCountsAsOnline) {
  ProbeServer server;
  const std::pair<std::string, bool> cases[] = {
      {server.Url("/ok"), true},
      {server.Url("/vazio"), true},
      {server.Url("/movido"), false},  // not followed
      {server.Url("/erro"), false},
      {server.Url("/nada"), false},  // 404
      {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", false},
      {"file:///etc/hostname", false},  // plain HTTP only
      {"nao e um endereco", false},
  };
  for (const auto& [url, online] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(VerificaConexao(url), online);
  }
}

TEST(VerificaConexao, TargetComesFromTheEnvironment) {
  ProbeServer server;
  setenv("ZANDOVA_PROBE_URL", server.Url("/ok").c_str(), 1);
  EXPECT_TRUE(VerificaConexao());
  setenv("ZANDOVA_PROBE_URL", server.Url("/movido").c_str(), 1);
  EXPECT_FALSE(VerificaConexao());
  unsetenv("ZANDOVA_PROBE_URL");
}

}  // namespace
}  // namespace api
