// Printing faults against the running service, on a print server of the test's own: the
// server stopped, hung, a queue disabled, refusing or deleted; and printing back as soon as
// the server or the queue is.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <thread>

#include "test_support/private_cups.h"
#include "test_support/raw_client.h"
#include "test_support/raw_listener.h"
#include "test_support/service_process.h"
#include "test_support/temp_dir.h"

namespace service {
namespace {

std::string Order(const std::string& queue, const std::string& observ = "sem cebola",
                  const std::string& copias = "1", const std::string& margem_dir = "2") {
  return R"({"imp":{"nome":")" + queue + R"(","copias":)" + copias + R"(,"margemDir":)" +
         margem_dir + R"(,"margemEsq":2},"nome":"Mesa 4","observ":")" + observ +
         R"(","tipoPedido":"DELIVERY","informacaoPedido":"","atendente":"Ana","produtos":[)" +
         R"({"quantidade":"1","nomeProduto":"X-Burguer","obs":"","retira":[],"adicional":[],)" +
         R"("flgLinha":"N"}]})";
}

class PrintFaultDrill : public ::testing::Test {
 protected:
  PrintFaultDrill()
      : cups_(cups_dir_.path()),
        zandova_(home_.path(), "CUPS_SERVER='" + cups_.socket() + "'"),
        client_("127.0.0.1", zandova_.port()) {
    client_.set_read_timeout(120, 0);  // a hang guard only
    AddQueue();
  }

  void AddQueue() {
    const auto added = cups_.Admin("lpadmin", "-p Drill -E -v " + printer_.uri());
    ASSERT_EQ(added.status, 0) << added.output;
  }

  httplib::Result Post(const std::string& body) {
    return client_.Post("/pedido", body, "application/json");
  }

  // Posts an order and expects it printed: answered 201 and one more job at the printer.
  void ExpectPrints(const std::string& why) {
    SCOPED_TRACE(why);
    const size_t before = printer_.jobs().size();
    auto answer = Post(Order("Drill"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 201) << answer->body;
    EXPECT_EQ(printer_.WaitForJobs(before + 1).size(), before + 1);
  }

  void ExpectFailure(const std::string& body, const std::string& message_start) {
    SCOPED_TRACE(message_start);
    auto answer = Post(body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body.rfind(R"({"erro":")" + message_start, 0), 0u) << answer->body;
  }

  // No job of the queue is left in CUPS to print later.
  void ExpectNothingLeftIn(const std::string& queue) {
    const auto left = cups_.Admin("lpstat", "-o " + queue);
    EXPECT_EQ(left.output, "") << queue;
  }

  test_support::TempDir cups_dir_;
  test_support::TempDir home_;
  test_support::RawListener printer_;
  test_support::PrivateCups cups_;
  test_support::ServiceProcess zandova_;
  httplib::Client client_;
};

TEST_F(PrintFaultDrill, ServerStoppedIsAClearFailureAndPrintingComesBackWithIt) {
  ExpectPrints("server up");
  cups_.Stop();
  ExpectFailure(Order("Drill"), "Serviço de impressão (CUPS) indisponível: ");
  cups_.Start();
  ExpectPrints("server back");
}

TEST_F(PrintFaultDrill, HungServerTimesOutReleasingThePrinterForTheNextRequest) {
  ExpectPrints("server up");
  cups_.Hang();
  // Two requests on a server that never answers: each fails on its own time-out; the second
  // is not stuck behind a first that holds the printer for ever.
  auto first = std::async(std::launch::async, [&] { return Post(Order("Drill")); });
  auto second = std::async(std::launch::async, [&] { return Post(Order("Drill")); });
  for (auto* answer : {&first, &second}) {
    auto result = answer->get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_NE(result->body.find("CUPS"), std::string::npos) << result->body;
  }
  cups_.Resume();
  ExpectPrints("server answering again");
}

TEST_F(PrintFaultDrill, QueueStoppedRefusingOrDeletedFailsClearlyAndNothingPrintsLater) {
  ExpectPrints("queue ready");

  // A stopped queue would keep the job and print it whenever someone enables the queue again,
  // long after the front end was told: the job is cancelled and the answer says why.
  cups_.Admin("cupsdisable", "-r 'sem papel' Drill");
  const size_t before = printer_.jobs().size();
  ExpectFailure(Order("Drill"),
                "Falha ao imprimir em Drill: a fila está parada no CUPS (sem "
                "papel); o trabalho foi cancelado\"}");
  cups_.Admin("cupsenable", "Drill");
  ExpectNothingLeftIn("Drill");
  ExpectPrints("queue enabled again");
  EXPECT_EQ(printer_.jobs().size(), before + 1);

  cups_.Admin("cupsreject", "-r 'trocando a bobina' Drill");
  ExpectFailure(Order("Drill"),
                "Falha ao imprimir em Drill: a fila não aceita trabalhos (trocando a bobina)");
  cups_.Admin("cupsaccept", "Drill");
  ExpectPrints("queue accepting again");

  // Deleted: the name no longer matches, the selection stays on Drill, and CUPS refuses.
  cups_.Admin("lpadmin", "-x Drill");
  ExpectFailure(Order("Drill"), "Falha ao imprimir em Drill: ");
  AddQueue();
  ExpectPrints("queue added again");
}

TEST_F(PrintFaultDrill, HostileRequestsAreAnsweredAtOnceWhileAnOrdinaryOrderPrints) {
  const std::string long_memo(200'000, 'x');
  const std::string memo(20'000, 'x');
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {Order("Drill", long_memo, "1", "1000000"), 500,
       R"({"erro":"Margem de impressão fora do papel: 1e+06 mm"})"},
      {Order("Drill", "sem cebola", "2147483647"), 500,
       R"({"erro":"Número de cópias acima do limite de 20: 2147483647"})"},
      {Order("Drill", memo), 201, ""},
      {Order("Drill"), 201, ""},
  };
  std::vector<std::future<httplib::Result>> answers;
  for (const Case& c : cases) {
    answers.push_back(std::async(std::launch::async, [&, body = c.body] {
      httplib::Client client("127.0.0.1", zandova_.port());
      client.set_read_timeout(120, 0);
      return client.Post("/pedido", body, "application/json");
    }));
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    auto answer = answers[i].get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, cases[i].status);
    EXPECT_EQ(answer->body, cases[i].message);
  }
  EXPECT_EQ(printer_.WaitForJobs(2).size(), 2u);
}

// A port of this machine where nothing listens: a network printer switched off or unplugged.
int PortNobodyListensOn() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  close(probe);
  return ntohs(address.sin_port);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class PrinterOffDrill : public PrintFaultDrill {
 protected:
  void AddOffQueue(const std::string& queue, int port) {
    const auto added =
        cups_.Admin("lpadmin", "-p " + queue + " -E -v socket://127.0.0.1:" + std::to_string(port) +
                                   " -o printer-error-policy=abort-job");
    ASSERT_EQ(added.status, 0) << added.output;
  }

  // Orders for a printer, each from its own client as from many front ends.
  std::vector<std::future<httplib::Result>> PostMany(const std::string& queue, int count,
                                                     const std::string& copies = "1") {
    std::vector<std::future<httplib::Result>> answers;
    for (int i = 0; i < count; ++i) {
      answers.push_back(std::async(std::launch::async, [this, queue, copies] {
        httplib::Client client("127.0.0.1", zandova_.port());
        client.set_read_timeout(120, 0);  // a hang guard only
        return client.Post("/pedido", Order(queue, "sem cebola", copies), "application/json");
      }));
    }
    return answers;
  }

  // What does not print on the printer that is off is answered as if it were not there: well
  // within the time the service gives that printer to take a job.
  void ExpectAnsweredMeanwhile(const std::string& off_queue) {
    httplib::Client client("127.0.0.1", zandova_.port());
    client.set_read_timeout(5, 0);
    const size_t before = printer_.jobs().size();
    auto order = client.Post("/pedido", Order("Drill"), "application/json");
    ASSERT_TRUE(order) << "an order for a working printer went unanswered";
    EXPECT_EQ(order->status, 201) << order->body;
    EXPECT_EQ(printer_.WaitForJobs(before + 1).size(), before + 1);
    auto nothing = client.Post("/pedido", Order(off_queue, "", "0"), "application/json");
    ASSERT_TRUE(nothing) << "an order of no copies went unanswered";
    EXPECT_EQ(nothing->status, 201);
    auto unknown = client.Post("/nada", "{}", "application/json");
    ASSERT_TRUE(unknown) << "a 404 went unanswered";
    EXPECT_EQ(unknown->status, 404);
    auto preflight = client.Options(
        "/pedido", {{"Origin", "http://caixa.local"}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(preflight) << "a preflight went unanswered";
    EXPECT_EQ(preflight->status, 204);
  }
};

// Switched off (nothing listens) and jammed (takes the connection, never reads), each with a
// twenty-copy order and seventy one-copy orders sent to it at once.
TEST_F(PrinterOffDrill, APrinterOffHoldsOnlyItsOwnOrdersWhichFailCancelledAndPrintWhenBack) {
  struct Off {
    std::string queue;
    bool takes_connections;
  };
  const Off cases[] = {{"Desligada", false}, {"Travada", true}};
  for (const Off& off : cases) {
    SCOPED_TRACE(off.queue);
    const int port = PortNobodyListensOn();
    std::optional<test_support::RawListener> jammed;
    if (off.takes_connections) jammed.emplace(port, false);
    AddOffQueue(off.queue, port);

    auto orders = PostMany(off.queue, 1, "20");
    for (auto& order : PostMany(off.queue, 70)) orders.push_back(std::move(order));
    for (int round = 0; round < 3; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(round == 0 ? 300 : 3000));
      ExpectAnsweredMeanwhile(off.queue);
    }

    // Every order for it is answered as not printed, naming the printer; none as printed. The
    // ones that reached CUPS say what CUPS says and that the job was cancelled.
    size_t cancelled = 0;
    for (auto& order : orders) {
      auto answer = order.get();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 500) << answer->body;
      const std::string start = R"({"erro":"Falha ao imprimir em )" + off.queue + ": a impressora ";
      EXPECT_EQ(answer->body.rfind(start, 0), 0u) << answer->body;
      if (answer->body.find("não recebeu o trabalho em 10 s (") != std::string::npos) {
        EXPECT_NE(answer->body.find("); o trabalho foi cancelado\"}"), std::string::npos)
            << answer->body;
        ++cancelled;
      }
    }
    EXPECT_GE(cancelled, 1u);
    ExpectNothingLeftIn(off.queue);

    // Back on: the next order prints, once, and nothing of the cancelled ones comes out.
    jammed.reset();
    test_support::RawListener back(port);
    auto answer = Post(Order(off.queue));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 201) << answer->body;
    EXPECT_EQ(back.WaitForJobs(1).size(), 1u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(back.jobs().size(), 1u);
  }

  // The operator heard of each printer once when it stopped taking jobs and once when it was
  // back, however many orders failed.
  EXPECT_EQ(zandova_.Stop(), 0);
  const std::string output = test_support::ReadWholeFile(home_.path() / "service-out.txt");
  for (const Off& off : cases) {
    EXPECT_EQ(Count(output, "warning: Printer " + off.queue + " is not taking jobs ("), 1u)
        << output;
    EXPECT_EQ(Count(output, "warning: Printer " + off.queue + " takes jobs again\n"), 1u) << output;
  }
}

// Pause and SIGTERM while a twenty-copy order and ten more wait for a printer that is off:
// both end within seconds, and the orders are answered as not printed, their jobs cancelled.
TEST_F(PrinterOffDrill, PauseAndStopEndWithinSecondsWhateverThePrinterDoes) {
  const int port = PortNobodyListensOn();
  AddOffQueue("Desligada", port);
  auto orders = PostMany("Desligada", 1, "20");
  for (auto& order : PostMany("Desligada", 10)) orders.push_back(std::move(order));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const auto paused = std::chrono::steady_clock::now();
  kill(zandova_.pid(), SIGUSR1);
  bool listening = true;
  while (listening && std::chrono::steady_clock::now() - paused < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    listening = test_support::RawClient(zandova_.port()).connected();
  }
  EXPECT_FALSE(listening) << "still listening 5 s after the pause";

  const auto stopping = std::chrono::steady_clock::now();
  const int status = zandova_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (auto& order : orders) {
    auto answer = order.get();
    if (!answer) continue;  // cut off as the service ended
    EXPECT_EQ(answer->status, 500) << answer->body;
    EXPECT_EQ(answer->body.rfind(
                  R"({"erro":"Falha ao imprimir em Desligada: o serviço está parando; )", 0),
              0u)
        << answer->body;
  }
  ExpectNothingLeftIn("Desligada");
}

}  // namespace
}  // namespace service
