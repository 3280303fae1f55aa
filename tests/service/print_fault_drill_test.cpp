// Printing faults against the running service, on a print server of the test's own: the
// server stopped, hung, a queue disabled, refusing or deleted; and printing back as soon as
// the server or the queue is.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <regex>

#include "test_support/private_cups.h"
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

TEST_F(PrintFaultDrill, QueueDisabledHoldsTheJobRefusingOrDeletedFailsClearly) {
  ExpectPrints("queue ready");

  // A disabled queue takes the job and prints it when enabled again.
  cups_.Admin("cupsdisable", "Drill");
  const size_t before = printer_.jobs().size();
  auto held = Post(Order("Drill"));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, 201) << held->body;
  cups_.Admin("cupsenable", "Drill");
  EXPECT_EQ(printer_.WaitForJobs(before + 1).size(), before + 1);

  cups_.Admin("cupsreject", "Drill");
  ExpectFailure(Order("Drill"), "Falha ao imprimir em Drill: ");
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

}  // namespace
}  // namespace service
