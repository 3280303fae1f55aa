// The running service under the requests that used to stop a shop's printing: each is answered
// (or cut off) quickly and clearly while an ordinary order from another client still prints,
// and SIGTERM ends the service whatever its clients are doing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <thread>

#include "test_support/raw_client.h"
#include "test_support/service_process.h"
#include "test_support/storage_faults.h"
#include "test_support/temp_dir.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using test_support::RawClient;

std::string Order() {
  return test_support::ReadWholeFile(std::string(ZANDOVA_TEST_DATA_DIR) + "/tickets/pedido.json");
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// An ordinary order from its own client, as the front end sends it.
int OrdinaryOrder(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(30s);
  client.set_read_timeout(60s);
  auto result = client.Post("/pedido", Order(), "application/json");
  return result ? result->status : -1;
}

// Clients that each hold a connection: trickling one header line at a time, or silent.
class HeldClients {
 public:
  HeldClients(int port, int slow, int idle) {
    for (int i = 0; i < slow; ++i) {
      // Spread over loopback addresses, as clients of a shop's network would be.
      clients_.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
      clients_.back()->Send("POST /pedido HTTP/1.1\r\nX-Slow: 0\r\n");
    }
    for (int i = 0; i < idle; ++i) {
      clients_.push_back(std::make_unique<RawClient>(port, "127.0.0.3"));
    }
    trickle_ = std::async(std::launch::async, [this, slow] {
      while (!stop_) {
        for (int i = 0; i < slow && !stop_; ++i) clients_[i]->Send("X-Slow: 1\r\n");
        std::this_thread::sleep_for(300ms);
      }
    });
  }
  ~HeldClients() {
    stop_ = true;
    trickle_.wait();
  }
  // How many of them the service has closed, waiting up to `limit` for each.
  int Closed(std::chrono::milliseconds limit) {
    int closed = 0;
    for (auto& client : clients_) {
      client->ReadUntilClosed(limit);
      closed += client->closed();
    }
    return closed;
  }

 private:
  std::vector<std::unique_ptr<RawClient>> clients_;
  std::atomic<bool> stop_{false};
  std::future<void> trickle_;
};

TEST(AvailabilityEndToEnd, HostileRequestsAreAnsweredWhileAnOrdinaryOrderPrints) {
  test_support::TempDir home;
  test_support::ServiceProcess zandova(home.path());
  ASSERT_NE(zandova.port(), 0);
  const int port = zandova.port();
  HeldClients held(port, 100, 100);

  // 16 MiB of zeros as JSON once took close to a gigabyte while parsed twice.
  std::string zeros = "[0";
  for (int i = 0; i < (8 << 20); ++i) zeros += ",0";
  zeros += "]";
  struct Case {
    std::string what;
    std::string request;
    std::string status_line;
  };
  const Case cases[] = {
      {"16 MiB of JSON",
       "POST /pedido HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(zeros.size()) + "\r\n\r\n" + zeros,
       "HTTP/1.1 413 Payload Too Large"},
      {"a chunked body without end",
       "POST /pedido HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [] {
             std::string chunks;
             for (int i = 0; i < 64; ++i)
               chunks += "10000\r\n" + std::string(0x10000, '0') + "\r\n";
             return chunks;
           }(),
       "HTTP/1.1 413 Payload Too Large"},
      {"a bad chunk",
       "POST /pedido HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a line break in the path",
       "POST /pedido%0A HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto order = std::async(std::launch::async, OrdinaryOrder, port);
    RawClient client(port);
    // The answer may come before the whole request is sent: read while sending.
    auto sending = std::async(std::launch::async, [&] { client.Send(c.request); });
    const std::string answer = client.ReadUntil("\r\n\r\n");
    sending.wait();
    EXPECT_EQ(StatusLine(answer), c.status_line);
    EXPECT_NE(answer.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
    EXPECT_EQ(order.get(), 201);
  }
  EXPECT_EQ(zandova.Stop(), 0);
  const std::string access = [&] {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() / "logs")) {
      all += test_support::ReadWholeFile(entry.path());
    }
    return all;
  }();
  for (const char* line :
       {"\"POST /pedido HTTP/1.1\" 413 17\n", "\"POST /pedido HTTP/1.1\" 400 11\n",
        "\"POST /pedido\\x0A HTTP/1.1\" 404 9\n"}) {
    EXPECT_NE(access.find(line), std::string::npos) << line << access;
  }
}

// SIGTERM, and a pause before it, with hundreds of clients holding connections and orders
// under way: the service closes them all and ends.
TEST(AvailabilityEndToEnd, SignalsAreHonouredWhateverClientsDo) {
  test_support::TempDir home;
  test_support::ServiceProcess zandova(home.path());
  ASSERT_NE(zandova.port(), 0);
  const int port = zandova.port();
  HeldClients held(port, 150, 150);
  std::vector<std::future<int>> orders;
  for (int i = 0; i < 8; ++i) orders.push_back(std::async(std::launch::async, OrdinaryOrder, port));
  std::this_thread::sleep_for(300ms);

  kill(zandova.pid(), SIGUSR1);  // pause: every held connection goes at once
  EXPECT_EQ(held.Closed(30s), 300);
  kill(zandova.pid(), SIGUSR2);  // listening again takes a moment after the signal
  int resumed = OrdinaryOrder(port);
  for (int i = 0; i < 200 && resumed == -1; ++i) {
    std::this_thread::sleep_for(50ms);
    resumed = OrdinaryOrder(port);
  }
  EXPECT_EQ(resumed, 201);

  HeldClients again(port, 50, 50);
  auto stopped = std::async(std::launch::async, [&] { return zandova.Stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "SIGTERM not honoured";
  const int status = stopped.get();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(again.Closed(5s), 100);
  // Orders that were under way were answered, or refused as the service stopped.
  for (auto& order : orders) {
    const int answer = order.get();
    EXPECT_TRUE(answer == 201 || answer == 503 || answer == -1) << answer;
  }
}

// A log folder that takes nothing and one on a full disk: orders are answered as ever, and the
// operator is warned once per folder, not once per request.
TEST(AvailabilityEndToEnd, LogsThatCannotBeWrittenAreWarnedOfOnceWhileOrdersPrint) {
  test_support::TempDir home;
  const test_support::ImmutableFolder access(home.path() / "logs");
  const test_support::FullFolder content(home.path() / "Log_Conteudo");
  ASSERT_TRUE(access.ok() && content.ok()) << "this machine cannot make the faults";
  test_support::ServiceProcess zandova(home.path());
  ASSERT_NE(zandova.port(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(OrdinaryOrder(zandova.port()), 201);
  EXPECT_EQ(zandova.Stop(), 0);
  const std::string output = test_support::ReadWholeFile(home.path() / "service-out.txt");
  for (const std::string& warning :
       {"warning: Request log not written in " + (home.path() / "logs").string() +
            ": Operation not permitted\n",
        "warning: Request log not written in " + (home.path() / "Log_Conteudo").string() +
            ": No space left on device\n"}) {
    size_t count = 0;
    for (size_t at = output.find(warning); at != std::string::npos;
         at = output.find(warning, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << warning << output;
  }
}

}  // namespace
}  // namespace service
