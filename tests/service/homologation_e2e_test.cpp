// A shop trying its certificate and CSC before going live: the service started with
// ZANDOVA_AMBIENTE=2 against an authority serving homologation, and what each side refuses.
#include <gtest/gtest.h>
#include <httplib.h>

#include <random>
#include <regex>
#include <thread>

#include "fiscal/document/tax_environment.h"
#include "json/json.h"
#include "report/printed_pdfs.h"
#include "test_support/authority_bench.h"
#include "test_support/certificate_fixture.h"
#include "test_support/sample_edit.h"
#include "test_support/service_process.h"
#include "test_support/temp_dir.h"
#include "test_support/webservice_fixture.h"

namespace service {
namespace {

using test_support::Replaced;

const std::filesystem::path kSource = test_support::AuthorityBench::Source();
constexpr const char* kQueue = "Caixa";

class Homologation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ =
        std::make_unique<test_support::AuthorityBench>(std::vector<std::string>{"--ambiente", "2"});
  }
  static void TearDownTestSuite() { bench_.reset(); }

  // The service in `ambiente`, with its own home, pointed at the homologation simulator.
  static std::unique_ptr<test_support::ServiceProcess> Service(const std::string& ambiente) {
    const auto home = bench_->folder() / ("home" + ambiente);
    std::filesystem::create_directories(home);
    return std::make_unique<test_support::ServiceProcess>(
        home, "ZANDOVA_AMBIENTE=" + ambiente + " " + bench_->OnlineProbe() + " " +
                  bench_->AuthorityEnvironment());
  }

  // The sample sale (with a named recipient) under this run's certificate and a new number.
  static std::string Sale() {
    static int number = 1000 + static_cast<int>(std::random_device()() % 900'000'000);
    std::string sale = test_support::ReadWholeFile(kSource / "examples/venda.json");
    sale =
        Replaced(sale, "/opt/zandova/certificados/empresa.pfx", bench_->certificate().pfx.string());
    sale = Replaced(sale, R"("nroNfce": \d+)", "\"nroNfce\": " + std::to_string(number++));
    return Replaced(sale, R"("nome": "[^"]*", "copias")",
                    std::string("\"nome\": \"") + kQueue + "\", \"copias\"");
  }

  static httplib::Result Post(const test_support::ServiceProcess& service,
                              const std::string& body) {
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(120, 0);
    return client.Post("/pedido/nfce", body, "application/json");
  }

  static inline std::unique_ptr<test_support::AuthorityBench> bench_;
};

TEST_F(Homologation, ATrialSaleIsAuthorizedWithTheTextsAndItsReceiptSaysSo) {
  const auto service = Service("2");
  ASSERT_NE(service->port(), 0);
  const auto result = Post(*service, Sale());
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  const auto answer = json::ParseJSONValue(result->body);
  ASSERT_TRUE(answer) << result->body;
  const std::string chave = json::GetValue<std::string>(*answer, "chave");
  const std::string xml = json::GetValue<std::string>(*answer, "xml");

  EXPECT_NE(xml.find("<tpAmb>2</tpAmb>"), std::string::npos);
  EXPECT_EQ(xml.find("<tpAmb>1</tpAmb>"), std::string::npos);
  EXPECT_NE(xml.find("<det nItem=\"1\"><prod><cProd>1001</cProd><cEAN>SEM GTIN</cEAN><xProd>" +
                     std::string(fiscal::kXProdHomologacao) + "</xProd>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<xProd>Refrigerante lata 350ml</xProd>"), std::string::npos);
  EXPECT_NE(xml.find("<xNome>" + std::string(fiscal::kXNomeHomologacao) + "</xNome>"),
            std::string::npos);
  EXPECT_NE(xml.find("<qrCode>https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=" + chave +
                     "|2|2|"),
            std::string::npos);
  EXPECT_NE(xml.find("<cStat>100</cStat>"), std::string::npos);

  const auto pdfs = report::testing::WaitForPdfs(kQueue, "NFCe-" + chave, 1);
  ASSERT_EQ(pdfs.size(), 1u);
  EXPECT_NE(report::testing::PdfText(pdfs[0]).find(
                "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"),
            std::string::npos);
  EXPECT_NE(test_support::ReadWholeFile(bench_->folder() / "home2/service-out.txt")
                .find("Ambiente 2 (homologacao): NFC-e de teste, sem valor fiscal\n"),
            std::string::npos);
}

// A production service sent to a test authority is refused, and says plainly at start-up
// that its notes are real invoices.
TEST_F(Homologation, AProductionNoteAtAHomologationAuthorityIsRefused) {
  const auto service = Service("1");
  ASSERT_NE(service->port(), 0);
  const auto result = Post(*service, Sale());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 500);
  // 252: the authority's answer, as the client reads it.
  EXPECT_EQ(result->body,
            "{\"erro\":\"Rejeição: Ambiente informado diverge do Ambiente de recebimento\"}");
  EXPECT_NE(test_support::ReadWholeFile(bench_->folder() / "home1/service-out.txt")
                .find("Ambiente 1 (producao): cada NFC-e autorizada e uma nota fiscal real\n"),
            std::string::npos);
}

TEST_F(Homologation, AnUnknownEnvironmentDoesNotStart) {
  for (const std::string value : {"3", "homologacao", "2 ", "0"}) {
    SCOPED_TRACE(value);
    const auto out = bench_->folder() / "refused.txt";
    const std::string command = "ZANDOVA_PORT=0 ZANDOVA_AMBIENTE='" + value + "' '" +
                                test_support::ServiceProcess::Executable() + "' >'" + out.string() +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(test_support::ReadWholeFile(out),
              "ZANDOVA_AMBIENTE invalido: \"" + value + "\" (1 = producao, 2 = homologacao)\n");
  }
}

}  // namespace
}  // namespace service
