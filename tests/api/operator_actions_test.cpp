// The operator's actions on a note, through the real routes and server: the note is named only
// by its key, which reaches the file system only as 44 digits; the XML comes as a download,
// the kept record first; a reprint hands the kept XML to the printing path.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <functional>

#include "api/operator_routes.h"
#include "api/tapi.h"
#include "platform/user_error.h"
#include "test_support/temp_dir.h"

namespace api {
namespace {

constexpr const char* kKey = "43261211222333000181650010000000771204671452";

class OperatorActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = home_.path() / "nfce";
    std::filesystem::create_directories(folder_);
    RouteTable routes;
    AddOperatorRoutes(routes, {.page_dir = home_.path(),
                               .save_folders = [this] { return std::vector{folder_}; },
                               .today = [] { return std::string("2026-12-14"); },
                               .status = [] { return OperatorStatus{}; },
                               .reprint =
                                   [this](const std::string& xml, const std::string& printer) {
                                     reprinted_.emplace_back(xml, printer);
                                     return reprint_();
                                   }});
    api_ = std::make_unique<TAPI>(std::move(routes), logger_, clock_);
    api_->Porta(0);
    api_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", api_->BoundPort());
  }

  void Keep(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name) << text;
  }

  httplib::Result Reprint(const std::string& body) {
    return client_->Post(std::string(kOperatorReprintRoute), {{"X-Zandova-Operator", "1"}}, body,
                         "application/json");
  }

  test_support::TempDir home_;
  std::filesystem::path folder_;
  RequestLogger logger_{RequestLogger::DefaultProviders(home_.path()), "access_Zandova",
                        platform::Regional::Current()};
  platform::SystemClock clock_;
  std::unique_ptr<TAPI> api_;
  std::unique_ptr<httplib::Client> client_;
  std::vector<std::pair<std::string, std::string>> reprinted_;
  // What the reprint answers; a test makes it fail.
  std::function<platform::Answer()> reprint_ = [] { return platform::Answer{200, ""}; };
};

TEST_F(OperatorActionsTest, TheXmlIsTheKeptRecordElseTheNewestSignedNote) {
  Keep(std::string(kKey) + "-20261214091500-nfe.xml", "<NFe>first</NFe>");
  Keep(std::string(kKey) + "-20261214091600-nfe.xml", "<NFe>second</NFe>");
  const std::string path = std::string(kOperatorXmlRoute) + "?chave=" + kKey;
  auto answer = client_->Get(path);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "<NFe>second</NFe>");
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_EQ(answer->get_header_value("Content-Disposition"),
            "attachment; filename=\"" + std::string(kKey) + "-nfe.xml\"");

  Keep(std::string(kKey) + "-procNFe.xml", "<nfeProc>authorized</nfeProc>");
  answer = client_->Get(path);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "<nfeProc>authorized</nfeProc>");
  EXPECT_EQ(answer->get_header_value("Content-Disposition"),
            "attachment; filename=\"" + std::string(kKey) + "-procNFe.xml\"");
}

TEST_F(OperatorActionsTest, ANoteIsNamedOnlyByItsKey) {
  // Files a key that is not one could reach, were it used as a name.
  Keep("..-procNFe.xml", "<leak/>");
  std::ofstream(home_.path() / "secret-procNFe.xml") << "<leak/>";
  const std::string key43 = std::string(kKey).substr(1);
  struct Case {
    std::string chave;
    int status;
  };
  const Case cases[] = {
      {"", 400},
      {"..", 400},
      {"..%2Fsecret", 400},
      {"../secret", 400},
      {key43, 400},
      {key43 + "X", 400},
      {std::string(kKey) + "0", 400},
      {kKey, 404},  // a key no folder holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chave);
    const auto read = client_->Get(std::string(kOperatorXmlRoute) + "?chave=" + c.chave);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, c.status);
    EXPECT_EQ(read->body.find("leak"), std::string::npos);
    const auto reprint = Reprint(R"({"chave":")" + c.chave + R"(","impressora":"Caixa"})");
    ASSERT_TRUE(reprint);
    EXPECT_EQ(reprint->status, c.status);
  }
  EXPECT_TRUE(reprinted_.empty());
}

TEST_F(OperatorActionsTest, AReprintPrintsTheKeptXmlOnThePrinterChosen) {
  Keep(std::string(kKey) + "-procNFe.xml", "<nfeProc>authorized</nfeProc>");
  auto answer = Reprint(R"({"chave":")" + std::string(kKey) + R"(","impressora":"Caixa"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  ASSERT_EQ(reprinted_.size(), 1u);
  EXPECT_EQ(reprinted_[0].first, "<nfeProc>authorized</nfeProc>");
  EXPECT_EQ(reprinted_[0].second, "Caixa");
  // No printer named: nothing printed.
  answer = Reprint(R"({"chave":")" + std::string(kKey) + R"("})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(reprinted_.size(), 1u);
  // A change sent without the operator's header is refused before the route.
  answer = client_->Post(std::string(kOperatorReprintRoute),
                         R"({"chave":")" + std::string(kKey) + R"(","impressora":"Caixa"})",
                         "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403);
  EXPECT_EQ(reprinted_.size(), 1u);
}

// The reprint's failure reaches the page as the front ends' reprint route answers it.
TEST_F(OperatorActionsTest, AFailedReprintIsAnsweredAsTheReprintRouteAnswersIt) {
  Keep(std::string(kKey) + "-procNFe.xml", "<nfeProc>authorized</nfeProc>");
  reprint_ = []() -> platform::Answer {
    throw platform::UserError("Falha ao imprimir em Caixa: sem papel");
  };
  const auto answer = Reprint(R"({"chave":")" + std::string(kKey) + R"(","impressora":"Caixa"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, R"({"erro":"Falha ao imprimir em Caixa: sem papel"})");
  EXPECT_EQ(reprinted_.size(), 1u);
}

}  // namespace
}  // namespace api
