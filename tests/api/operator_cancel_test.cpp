// Cancelling from the operator's page, through the real routes and server: what reaches the
// cancellation is the body its front-end route reads, with the kept XML and a certificate of the
// shop's folder; what the page could get wrong (the reason's length, a certificate elsewhere)
// is refused before, and the password typed stays out of the logs.
#include "api/operator_cancel.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "api/tapi.h"
#include "json/json.h"
#include "platform/user_error.h"
#include "test_support/temp_dir.h"

namespace api {
namespace {

constexpr const char* kKey = "43261211222333000181650010000000771204671452";
constexpr const char* kPassword = "s3nha-da-loja 1234";
constexpr const char* kReason = "Cliente desistiu da compra";

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class OperatorCancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = home_.path() / "nfce";
    certificates_ = home_.path() / "certificados";
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(certificates_ / "antigo.pfx");  // a folder, not a file
    for (const char* name : {"empresa.pfx", "filial.P12", "leia-me.txt"}) {
      std::ofstream(certificates_ / name) << "pkcs12";
    }
    std::ofstream(home_.path() / "fora.pfx") << "pkcs12";
    std::ofstream(folder_ / (std::string(kKey) + "-procNFe.xml")) << "<nfeProc>kept</nfeProc>";
    Start(certificates_);
  }

  void Start(const std::filesystem::path& certificate_dir) {
    client_.reset();
    api_.reset();
    RouteTable routes;
    AddOperatorCancelRoutes(routes, {.save_folders = [this] { return std::vector{folder_}; },
                                     .certificate_dir = certificate_dir,
                                     .cancel =
                                         [this](const std::string& body) {
                                           cancelled_.push_back(body);
                                           return cancellation_();
                                         }});
    api_ = std::make_unique<TAPI>(std::move(routes), logger_, clock_);
    api_->Porta(0);
    api_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", api_->BoundPort());
  }

  httplib::Result Cancel(const std::string& chave, const std::string& certificado,
                         const std::string& justificativa) {
    return client_->Post(std::string(kOperatorCancelRoute), {{"X-Zandova-Operator", "1"}},
                         R"({"chave":")" + chave + R"(","certificado":")" + certificado +
                             R"(","senhaCertificado":")" + kPassword + R"(","justificativa":")" +
                             justificativa + R"("})",
                         "application/json");
  }

  test_support::TempDir home_;
  std::filesystem::path folder_, certificates_;
  RequestLogger logger_{RequestLogger::DefaultProviders(home_.path()), "access_Zandova",
                        platform::Regional::Current()};
  platform::SystemClock clock_;
  std::unique_ptr<TAPI> api_;
  std::unique_ptr<httplib::Client> client_;
  std::vector<std::string> cancelled_;
  // What the cancellation answers; a test makes it fail.
  std::function<platform::Answer()> cancellation_ = [] {
    return platform::Answer{201, "{\"cStat\":\"135\"}"};
  };
};

TEST_F(OperatorCancelTest, TheCancellationGetsTheKeptNoteAndACertificateOfTheShopsFolder) {
  const auto listed = client_->Get(std::string(kOperatorCertificatesRoute));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200);
  EXPECT_EQ(listed->body, R"({"pasta":true,"certificados":["empresa.pfx","filial.P12"]})");

  const auto answer = Cancel(kKey, "empresa.pfx", kReason);
  ASSERT_TRUE(answer);
  // The cancellation's own answer, as the front ends' route gives it.
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, R"({"cStat":"135"})");
  ASSERT_EQ(cancelled_.size(), 1u);
  const auto body = json::ParseJSONValue(cancelled_[0]);
  ASSERT_TRUE(body) << cancelled_[0];
  EXPECT_EQ(json::GetValue<std::string>(*body, "certificado"),
            (certificates_ / "empresa.pfx").string());
  EXPECT_EQ(json::GetValue<std::string>(*body, "senhaCertificado"), kPassword);
  EXPECT_EQ(json::GetValue<std::string>(*body, "xml"), "<nfeProc>kept</nfeProc>");
  EXPECT_EQ(json::GetValue<std::string>(*body, "justificativa"), kReason);

  // The password was typed for this one request: no log holds it.
  logger_.Flush();
  size_t logs = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path() / "logs")) {
    if (!entry.is_regular_file()) continue;
    ++logs;
    EXPECT_EQ(ReadAll(entry.path()).find(kPassword), std::string::npos) << entry.path();
  }
  EXPECT_GT(logs, 0u);
}

TEST_F(OperatorCancelTest, WhatThePageCouldGetWrongIsRefusedBeforeTheCancellation) {
  struct Case {
    std::string chave, certificado, justificativa;
    int status;
    std::string said;
  };
  const std::string key = kKey;
  const Case cases[] = {
      {key, "empresa.pfx", "Cliente desist", 400, "(tem 14)"},
      // Blanks at the ends are cleaned off before the reason goes into the event.
      {key, "empresa.pfx", "   Cliente desist   ", 400, "(tem 14)"},
      // Characters are counted, not bytes: 14 characters in 16 bytes.
      {key, "empresa.pfx", "Devolução hoje", 400, "(tem 14)"},
      {key, "empresa.pfx", std::string(256, 'x'), 400, "(tem 256)"},
      {key, "../fora.pfx", kReason, 400, "Certificado não encontrado"},
      {key, certificates_.string() + "/empresa.pfx", kReason, 400, "Certificado não encontrado"},
      {key, "leia-me.txt", kReason, 400, "Certificado não encontrado"},
      {key, "antigo.pfx", kReason, 400, "Certificado não encontrado"},
      {key.substr(1), "empresa.pfx", kReason, 400, "Chave de acesso inválida"},
      {key.substr(0, 43) + "3", "empresa.pfx", kReason, 404, "Nota não encontrada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificado + " " + c.justificativa);
    const auto answer = Cancel(c.chave, c.certificado, c.justificativa);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_NE(answer->body.find(c.said), std::string::npos) << answer->body;
  }
  EXPECT_TRUE(cancelled_.empty());

  // The shortest and the longest reason the authority takes go through.
  for (const std::string& reason : {std::string("Devolução total"), std::string(255, 'x')}) {
    const auto answer = Cancel(kKey, "filial.P12", reason);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 201) << answer->body;
  }
  EXPECT_EQ(cancelled_.size(), 2u);

  // A change without the operator's header never reaches the route.
  const auto forged =
      client_->Post(std::string(kOperatorCancelRoute),
                    R"({"chave":")" + key +
                        R"(","certificado":"empresa.pfx",)"
                        R"("senhaCertificado":"x","justificativa":"Cliente desistiu"})",
                    "application/json");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
  EXPECT_EQ(cancelled_.size(), 2u);
}

TEST_F(OperatorCancelTest, WithoutACertificateFolderThePageCannotCancel) {
  Start({});
  const auto listed = client_->Get(std::string(kOperatorCertificatesRoute));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->body, R"({"pasta":false,"certificados":[]})");
  const auto answer = Cancel(kKey, (certificates_ / "empresa.pfx").string(), kReason);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_NE(answer->body.find("ZANDOVA_CERT_DIR"), std::string::npos);
  EXPECT_TRUE(cancelled_.empty());
}

// The cancellation's failure reaches the page as the front ends' cancellation route answers
// it: the bare message.
TEST_F(OperatorCancelTest, AFailedCancellationIsAnsweredAsTheCancellationRouteAnswersIt) {
  cancellation_ = []() -> platform::Answer {
    throw platform::UserError("Nenhuma Nota Carregada!");
  };
  const auto answer = Cancel(kKey, "empresa.pfx", kReason);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, "Nenhuma Nota Carregada!");
  EXPECT_EQ(cancelled_.size(), 1u);
}

}  // namespace
}  // namespace api
