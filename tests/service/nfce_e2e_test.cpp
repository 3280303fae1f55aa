// A sale issued as an NFC-e through the running service: probe at a local page, the
// tax-authority simulator over mutual TLS, the consumer receipt on a CUPS PDF printer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <random>
#include <regex>
#include <thread>

#include "fiscal/certificate_fixture.h"
#include "fiscal/schema_validation.h"
#include "fiscal/webservice_fixture.h"
#include "json/json.h"
#include "report/printed_pdfs.h"
#include "test_support/service_process.h"
#include "test_support/temp_dir.h"

namespace service {
namespace {

using report::testing::RunCommand;

const std::filesystem::path kSource = std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../..";
constexpr const char* kQueue = "Caixa";

std::string Replaced(std::string text, const std::string& pattern, const std::string& with) {
  return std::regex_replace(text, std::regex(pattern), with);
}

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return {};
  const size_t end = text.find(close, start + open.size());
  return end == std::string::npos ? std::string()
                                  : text.substr(start + open.size(), end - start - open.size());
}

class NfceEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<test_support::TempDir>();
    ca_ = std::make_unique<fiscal::testing::TestCa>(folder_->path() / "ca");
    certificate_ = ca_->Issue({.name = "empresa"});
    simulator_ =
        std::make_unique<fiscal::testing::SimulatorProcess>(*ca_, kSource / "data/schemas");
    // The probe's page: any GET answers 200, so the sale goes down the online branch.
    page_.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    const int page_port = page_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([] { page_.listen_after_bind(); });
    while (!page_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    home_ = folder_->path() / "home";
    std::filesystem::create_directories(home_);
    zandova_ = std::make_unique<test_support::ServiceProcess>(
        home_, "ZANDOVA_PROBE_URL=http://127.0.0.1:" + std::to_string(page_port) +
                   "/ ZANDOVA_SEFAZ_URL=" + simulator_->Url() +
                   " ZANDOVA_CA_BUNDLE=" + ca_->CertPem().string() +
                   " ZANDOVA_DRIVE_ROOT=" + (folder_->path() / "drive").string());
  }
  static void TearDownTestSuite() {
    zandova_.reset();
    page_.stop();
    serving_.join();
    simulator_.reset();
    ca_.reset();
    folder_.reset();
  }

  void SetUp() override { ASSERT_NE(zandova_->port(), 0); }

  // The sample sale of examples/ with this run's certificate, a number of its own and the
  // receipt on the Caixa queue.
  static std::string Sale(int nro, bool imprimir = true) {
    std::string sale = test_support::ReadWholeFile(kSource / "examples/venda.json");
    sale = Replaced(sale, "/opt/zandova/certificados/empresa.pfx", certificate_.pfx.string());
    sale = Replaced(sale, R"("nroNfce": \d+)", "\"nroNfce\": " + std::to_string(nro));
    sale = Replaced(sale, R"("nome": "[^"]*", "copias")",
                    std::string("\"nome\": \"") + kQueue + "\", \"copias\"");
    return Replaced(sale, R"("imprimir": true)",
                    std::string("\"imprimir\": ") + (imprimir ? "true" : "false"));
  }
  // A number this run has not used: the simulator keeps the numbers it authorized. The base
  // is random because the receipts of earlier runs (titled by key) stay in the PDF folder.
  static int NextNumber() { return next_number_++; }

  static httplib::Result Post(const std::string& body) {
    httplib::Client client("127.0.0.1", zandova_->port());
    client.set_read_timeout(120, 0);
    return client.Post("/pedido/nfce", body, "application/json");
  }

  // Changes the simulator's fault for every later authorization ("none" clears it).
  static void SetFault(const std::string& mode) {
    std::string output;
    const int status = fiscal::testing::RunProgram(
        {"curl", "-sS", "-f", "--cacert", ca_->CertPem().string(), "--cert",
         certificate_.cert_pem.string(), "--key", certificate_.key_pem.string(), "--data", mode,
         simulator_->Url("/control/fault")},
        &output);
    ASSERT_EQ(status, 0) << output;
  }

  static std::filesystem::path SaveFolder() { return home_ / "nfce"; }

  static std::string ReceiptQrCode(const std::filesystem::path& pdf) {
    const auto png = folder_->path() / (pdf.stem().string() + "-qr");
    RunCommand("pdftoppm -r 300 -png -f 1 -l 1 '" + pdf.string() + "' '" + png.string() + "'");
    // zbarimg may add warnings of its own on other lines.
    const std::string scan = RunCommand("zbarimg --quiet '" + png.string() + "-1.png'").output;
    return Between(scan, "QR-Code:", "\n");
  }

  static inline std::unique_ptr<test_support::TempDir> folder_;
  static inline std::unique_ptr<fiscal::testing::TestCa> ca_;
  static inline fiscal::testing::CertificateFiles certificate_;
  static inline std::unique_ptr<fiscal::testing::SimulatorProcess> simulator_;
  static inline httplib::Server page_;
  static inline std::thread serving_;
  static inline std::filesystem::path home_;
  static inline std::unique_ptr<test_support::ServiceProcess> zandova_;
  static inline int next_number_ = 1000 + static_cast<int>(std::random_device()() % 900'000'000);
};

TEST_F(NfceEndToEnd, ASaleAnswersTheAuthorizedNoteAndPrintsItsReceipt) {
  // Not printed: its job would come out before the printed sale's on the same queue.
  const auto quiet = Post(Sale(NextNumber(), false));
  ASSERT_TRUE(quiet);
  ASSERT_EQ(quiet->status, 200) << quiet->body;

  const auto result = Post(Sale(NextNumber()));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  const auto answer = json::ParseJSONValue(result->body);
  ASSERT_TRUE(answer) << result->body;
  EXPECT_EQ(json::GetValue<std::string>(*answer, "modelo"), "65");
  EXPECT_EQ(json::GetValue<std::string>(*answer, "status"), "enviado");
  const std::string chave = json::GetValue<std::string>(*answer, "chave");
  const std::string xml = json::GetValue<std::string>(*answer, "xml");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_EQ(xml, test_support::ReadWholeFile(SaveFolder() / (chave + "-procNFe.xml")));
  fiscal::SchemaCache schemas;
  EXPECT_EQ(schemas.Validate(kSource / "data/schemas", "procNFe_v4.00.xsd", xml),
            std::vector<std::string>{});

  const auto pdfs = report::testing::WaitForPdfs(kQueue, "NFCe-" + chave, 1);
  ASSERT_EQ(pdfs.size(), 1u);
  EXPECT_EQ(ReceiptQrCode(pdfs[0]), Between(xml, "<qrCode>", "</qrCode>"));
  const std::string text = report::testing::PdfText(pdfs[0]);
  EXPECT_NE(text.find("Documento Auxiliar da Nota Fiscal de Consumidor"), std::string::npos);
  EXPECT_NE(text.find("Protocolo de autoriza"), std::string::npos);

  const auto quiet_answer = json::ParseJSONValue(quiet->body);
  ASSERT_TRUE(quiet_answer);
  const std::string quiet_key = json::GetValue<std::string>(*quiet_answer, "chave");
  EXPECT_TRUE(report::testing::PrintedPdfs(kQueue, "NFCe-" + quiet_key).empty());
}

TEST_F(NfceEndToEnd, EachFailureAnswers500WithItsText) {
  struct Case {
    const char* name;
    const char* fault;  // the simulator's, for this sale
    std::string body;
    std::string expected;  // the body's start
  };
  const int taken = NextNumber();
  ASSERT_EQ(Post(Sale(taken))->status, 200);
  const Case cases[] = {
      {"rules broken", "none", Replaced(Sale(NextNumber()), R"("total": [\d.]+)", "\"total\": 1"),
       "{\"erros\":[\"Rejeicao "},
      {"rejected: the number under another key", "none",
       Replaced(Sale(taken), R"("csc": "[^"]*")", "\"csc\": \"OUTROCSC00000000000000000000000\""),
       "{\"erro\":\"Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso"},
      {"authorized late", "late", Sale(NextNumber()),
       "{\"cstat\":\"150\",\"motivo\":\"Autorizado o uso da NF-e, autorização concedida fora de "
       "prazo\"}"},
      {"no answer in time", "delay", Sale(NextNumber()), "{\"erro\":\""},
      {"missing member, bare", "none", Replaced(Sale(NextNumber()), R"("margemEsq": \d+,)", ""),
       "Value 'margemEsq' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFault(c.fault);
    const auto result = Post(c.body);
    SetFault("none");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_TRUE(result->body.starts_with(c.expected)) << result->body;
  }
  // The late note is authorized and kept, but its receipt was not printed: a later receipt on
  // the same queue comes out while it stays absent.
  std::vector<std::string> late_keys;
  for (const auto& entry : std::filesystem::directory_iterator(SaveFolder())) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("-procNFe.xml") &&
        test_support::ReadWholeFile(entry.path()).find("<cStat>150</cStat>") != std::string::npos)
      late_keys.push_back(name.substr(0, 44));
  }
  ASSERT_EQ(late_keys.size(), 1u);
  const auto after = Post(Sale(NextNumber()));
  ASSERT_EQ(after->status, 200);
  const auto answer = json::ParseJSONValue(after->body);
  const std::string chave = json::GetValue<std::string>(*answer, "chave");
  ASSERT_EQ(report::testing::WaitForPdfs(kQueue, "NFCe-" + chave, 1).size(), 1u);
  EXPECT_TRUE(report::testing::PrintedPdfs(kQueue, "NFCe-" + late_keys[0]).empty());
}

TEST_F(NfceEndToEnd, APrinterRejectingJobsAnswersTheBareMessageAndKeepsTheNote) {
  const int nro = NextNumber();
  ASSERT_EQ(RunCommand(std::string("cupsreject ") + kQueue).status, 0);
  const auto result = Post(Sale(nro));
  RunCommand(std::string("cupsaccept ") + kQueue);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 500);
  EXPECT_TRUE(result->body.starts_with("Falha ao imprimir em Caixa")) << result->body;
  // The note stays authorized and kept, so the front end can have it again.
  const std::string number = "<nNF>" + std::to_string(nro) + "</nNF>";
  size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SaveFolder())) {
    if (!entry.path().filename().string().ends_with("-procNFe.xml")) continue;
    kept += test_support::ReadWholeFile(entry.path()).find(number) != std::string::npos;
  }
  EXPECT_EQ(kept, 1u);
}

TEST_F(NfceEndToEnd, TheSameSaleTwiceAndTwoSalesAtOnceAllSucceed) {
  const std::string sale = Sale(NextNumber(), false);
  const auto first = Post(sale);
  const auto again = Post(sale);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(again->body, first->body);

  auto one =
      std::async(std::launch::async, [body = Sale(NextNumber(), false)] { return Post(body); });
  auto two =
      std::async(std::launch::async, [body = Sale(NextNumber(), false)] { return Post(body); });
  const auto a = one.get();
  const auto b = two.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, 200) << a->body;
  EXPECT_EQ(b->status, 200) << b->body;
  EXPECT_NE(a->body, b->body);
}

}  // namespace
}  // namespace service
