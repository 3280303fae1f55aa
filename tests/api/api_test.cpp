// The HTTP chain against a real server on an ephemeral port, through a real HTTP client.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>

#include "api/tapi.h"
#include "json/json.h"
#include "platform/user_error.h"
#include "test_support/temp_dir.h"

namespace api {
namespace {

class SettableClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return now_.load(); }
  void Set(std::chrono::system_clock::time_point t) { now_ = t; }

 private:
  std::atomic<std::chrono::system_clock::time_point> now_{std::chrono::system_clock::now()};
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class ApiTest : public ::testing::Test {
 protected:
  // Log names and times are local; pin the zone so the expected texts hold on any machine.
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void StartWith(RouteTable routes) {
    logger_ = std::make_unique<RequestLogger>(RequestLogger::DefaultProviders(home_.path()),
                                              "access_Zandova", regional_);
    api_ = std::make_unique<TAPI>(std::move(routes), *logger_, clock_);
    api_->Porta(0);
    api_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", api_->BoundPort());
  }
  std::filesystem::path LogFile(const char* folder, const char* date) {
    return home_.path() / folder / (std::string("access_Zandova_") + date + ".log");
  }

  test_support::TempDir home_;
  SettableClock clock_;
  platform::Regional regional_ = platform::Regional::FromLocale("pt_BR.UTF-8");
  std::unique_ptr<RequestLogger> logger_;
  std::unique_ptr<TAPI> api_;
  std::unique_ptr<httplib::Client> client_;
  std::atomic<int> handler_runs_{0};
};

void ExpectCors(const httplib::Result& result) {
  ASSERT_TRUE(result);
  for (const char* header : {"Access-Control-Allow-Origin", "Access-Control-Allow-Headers",
                             "Access-Control-Allow-Methods", "Access-Control-Expose-Headers"}) {
    EXPECT_EQ(result->get_header_value(header), "*") << header;
  }
  EXPECT_EQ(result->get_header_value("Access-Control-Allow-Credentials"), "true");
}

TEST_F(ApiTest, ChainAnswersBeforeAnyRoute) {
  StartWith({.pedido = [this](const std::string& body) {
    ++handler_runs_;
    return NotImplemented(body);
  }});
  auto options = client_->Options("/qualquer/caminho");
  ExpectCors(options);
  EXPECT_EQ(options->status, 204);
  EXPECT_EQ(options->body, "");

  auto get = client_->Get("/pedido");
  ExpectCors(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "Method Not Allowed");

  auto unknown = client_->Post("/nada", "{}", "application/json");
  ExpectCors(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "Not Found");

  auto gated = client_->Post("/pedido", "{", "application/json; charset=utf-8");
  ExpectCors(gated);
  EXPECT_EQ(gated->status, 400);
  EXPECT_EQ(gated->body, "Invalid JSON");
  EXPECT_EQ(handler_runs_, 0);

  auto plain = client_->Post("/pedido", "{", "text/plain");
  ExpectCors(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "");
  EXPECT_EQ(plain->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(handler_runs_, 1);
}

TEST_F(ApiTest, RoutesNotBuiltYetAnswerNotImplemented) {
  StartWith({});
  for (const char* path : {"/pedido", "/pedido/balcao", "/pedido/entregador", "/pedido/nfce",
                           "/pedido/nfce/reimprimir", "/pedido/nfce/cancelar"}) {
    auto result = client_->Post(path, "{}", "application/json");
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 500) << path;
    EXPECT_EQ(result->body, R"({"erro":"Not implemented"})") << path;
  }
}

TEST_F(ApiTest, EscapedFailuresKeepTheRoutesAnswerShape) {
  auto fail = [](const std::string&) -> platform::Answer {
    throw platform::UserError("falhou \"aqui\"\nlinha 2");
  };
  StartWith({.pedido = fail, .cancelar = fail});
  auto json_route = client_->Post("/pedido", "{}", "application/json");
  ASSERT_TRUE(json_route);
  EXPECT_EQ(json_route->status, 500);
  EXPECT_EQ(json_route->body, R"({"erro":"falhou \"aqui\"\nlinha 2"})");
  auto bare_route = client_->Post("/pedido/nfce/cancelar", "x", "text/plain");
  ASSERT_TRUE(bare_route);
  EXPECT_EQ(bare_route->status, 500);
  EXPECT_EQ(bare_route->body, "falhou \"aqui\"\nlinha 2");
}

// Legacy front ends send Windows-1252; both forms reach the route, and the answer, as UTF-8.
TEST_F(ApiTest, BodiesArriveAndAnswersLeaveAsUtf8) {
  StartWith({.pedido = [](const std::string& body) { return platform::Answer{201, body}; }});
  const std::pair<std::string, std::string> cases[] = {
      {"{\"n\":\"Jo\xc3\xa3o\"}", "{\"n\":\"Jo\xc3\xa3o\"}"},
      {"{\"n\":\"Jo\xe3o \x80\"}", "{\"n\":\"Jo\xc3\xa3o \xe2\x82\xac\"}"},
  };
  for (const auto& [sent, received] : cases) {
    auto result = client_->Post("/pedido", sent, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(result->body, received);
  }
}

TEST_F(ApiTest, LogsEveryRequestInBothDailyFilesWithSecretsMasked) {
  using namespace std::chrono;
  const auto evening = sys_days{2026y / 9 / 3} + 23h + 59min;
  clock_.Set(evening);
  StartWith({});
  client_->set_default_headers({{"User-Agent", "pdv/1.0"}});
  client_->Post("/pedido", R"({"senhaCertificado":"segredo","csc": "ABC","x":1})",
                "application/json");
  client_->Options("/pedido");
  clock_.Set(evening + 2min);  // past midnight: a new day's file
  client_->Post("/pedido", "{\n\"a\":1}", "application/json");
  logger_->Flush();

  const std::string access = ReadFile(LogFile("logs", "2026-09-03"));
  EXPECT_EQ(
      access,
      "127.0.0.1 [03/setembro/2026 23:59:00.000] pdv/1.0 \"POST /pedido HTTP/1.1\" 500 26\n"
      "127.0.0.1 [03/setembro/2026 23:59:00.000] pdv/1.0 \"OPTIONS /pedido HTTP/1.1\" 204 0\n");
  const std::string content = ReadFile(LogFile("Log_Conteudo", "2026-09-03"));
  EXPECT_EQ(
      content,
      "[03/setembro/2026 23:59:00.000] {\"senhaCertificado\":\"***\",\"csc\": \"***\",\"x\":1}\n"
      "[03/setembro/2026 23:59:00.000] \n");
  EXPECT_EQ(ReadFile(LogFile("Log_Conteudo", "2026-09-04")),
            "[04/setembro/2026 00:01:00.000] {\n\"a\":1}\n");
}

// A handler that waits (a printer, the tax authority) must not hold up other requests.
TEST_F(ApiTest, ServesRequestsConcurrently) {
  std::mutex mutex;
  std::condition_variable both_inside;
  int inside = 0;
  StartWith({.pedido = [&](const std::string&) {
    std::unique_lock lock(mutex);
    ++inside;
    both_inside.notify_all();
    const bool met =
        both_inside.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= 2; });
    return platform::Answer{met ? 201 : 500, ""};
  }});
  auto send = [this] {
    httplib::Client client("127.0.0.1", api_->BoundPort());
    client.set_read_timeout(30, 0);
    auto result = client.Post("/pedido", "{}", "application/json");
    return result ? result->status : -1;
  };
  auto first = std::async(std::launch::async, send);
  auto second = std::async(std::launch::async, send);
  EXPECT_EQ(first.get(), 201);
  EXPECT_EQ(second.get(), 201);
}

TEST_F(ApiTest, StopsAndListensAgainAndReportsABusyPort) {
  StartWith({});
  api_->Stop();
  EXPECT_FALSE(client_->Post("/pedido", "{}", "application/json"));
  api_->Start();
  auto again = httplib::Client("127.0.0.1", api_->BoundPort()).Post("/pedido", "x", "text/plain");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);

  TAPI second(RouteTable{}, *logger_, clock_);
  second.Porta(api_->BoundPort());
  try {
    second.Start();
    FAIL() << "a second server started on a busy port";
  } catch (const platform::UserError& e) {
    EXPECT_STREQ(e.what(), "Address already in use");
  }
}

TEST(MaskSecrets, HidesPasswordAndCscWherever) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"senhaCertificado":"a\"b","csc":"X"})", R"({"senhaCertificado":"***","csc":"***"})"},
      {"{\"e\":{\"csc\" :\n 1234 , \"k\":2}}", "{\"e\":{\"csc\" :\n *** , \"k\":2}}"},
      {R"({"nome":"csc","senha":"x"})", R"({"nome":"csc","senha":"x"})"},
      {R"({"senhaCertificado":"sem fim)", R"({"senhaCertificado":"***)"},
      {"texto solto", "texto solto"},
  };
  for (const auto& [body, masked] : cases) EXPECT_EQ(MaskSecrets(body), masked) << body;
}

TEST(FormatLogLine, LeavesUnknownPlaceholdersAndValuesAlone) {
  RequestRecord record;
  record.time = std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + std::chrono::hours{3} +
                std::chrono::milliseconds{4};
  record.content = "${time}";
  const auto regional = platform::Regional::FromLocale("pt_BR.UTF-8");
  EXPECT_EQ(FormatLogLine("[${time}] ${request_content} ${nada}", record, regional),
            "[02/janeiro/2025 03:00:00.004] ${time} ${nada}");
}

}  // namespace
}  // namespace api
