// Offline contingency through the running service: with ZANDOVA_CONTINGENCIA=1, a sale whose
// authority cannot be reached is issued offline (tpEmis 9), kept with its state before it is
// printed, and printed with the contingency texts, the establishment's copy and the offline QR
// code; with the simulator reachable over mutual TLS the sale is issued as ever.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "fiscal/document/access_key.h"
#include "fiscal/document/qr_code.h"
#include "fiscal/signing/certificate.h"
#include "fiscal/signing/schema_validation.h"
#include "fiscal/signing/signature.h"
#include "fiscal/webservice/webservice_authorization.h"
#include "json/json.h"
#include "platform/clock.h"
#include "report/printed_pdfs.h"
#include "test_support/authority_bench.h"
#include "test_support/between.h"
#include "test_support/certificate_fixture.h"
#include "test_support/sample_edit.h"
#include "test_support/service_process.h"
#include "test_support/temp_dir.h"
#include "test_support/webservice_fixture.h"

namespace service {
namespace {

using test_support::Replaced;

using report::testing::RunCommand;
using test_support::Between;

const std::filesystem::path kSource = test_support::AuthorityBench::Source();
constexpr const char* kQueue = "Caixa";
// The CSC of the sale in examples/, identifier 1.
constexpr const char* kExampleCsc = "G8H2K4M6P8R1T3V5X7Z9B2D4F6J8L1N3";
// Nothing listens on port 1: connections are refused at once.
constexpr const char* kNoAuthority = "https://127.0.0.1:1";

class ContingencyEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = std::make_unique<test_support::AuthorityBench>();
    online_probe_ = bench_->OnlineProbe();
  }
  static void TearDownTestSuite() { bench_.reset(); }

  // A service of its own home, with contingency on, the given probe page and authority, and
  // `more` settings.
  static std::unique_ptr<test_support::ServiceProcess> Start(const std::string& name,
                                                             const std::string& probe,
                                                             const std::string& authority,
                                                             const std::string& more = "") {
    const auto home = bench_->folder() / name;
    std::filesystem::create_directories(home);
    // A restart writes its own output: the file of an earlier run is kept aside, so that the
    // port is never read from it.
    const auto out = home / "service-out.txt";
    std::error_code ec;
    if (std::filesystem::exists(out, ec)) {
      std::filesystem::rename(out, home / ("service-out-" + std::to_string(runs_++) + ".txt"));
    }
    return std::make_unique<test_support::ServiceProcess>(
        home, probe + " " + bench_->AuthorityEnvironment(authority) +
                  " ZANDOVA_CONTINGENCIA=1 ZANDOVA_CONTINGENCIA_VIAS_ESTABELECIMENTO=1 " + more);
  }

  static std::string Sale(int nro) {
    std::string sale = test_support::ReadWholeFile(kSource / "examples/venda.json");
    sale =
        Replaced(sale, "/opt/zandova/certificados/empresa.pfx", bench_->certificate().pfx.string());
    sale = Replaced(sale, R"("nroNfce": \d+)", "\"nroNfce\": " + std::to_string(nro));
    return Replaced(sale, R"("nome": "[^"]*", "copias")",
                    std::string("\"nome\": \"") + kQueue + "\", \"copias\"");
  }
  static int NextNumber() { return next_number_++; }

  // A sale answered in contingency, not printed; its key, or empty.
  static std::string OfflineSale(int port) {
    const auto result =
        Post(port, Replaced(Sale(NextNumber()), R"("imprimir": true)", "\"imprimir\": false"));
    EXPECT_TRUE(result && result->status == 200)
        << (result ? std::to_string(result->status) + " " + result->body : "no answer");
    const auto answer = result ? json::ParseJSONValue(result->body) : nullptr;
    if (!answer || result->status != 200) return std::string();
    EXPECT_EQ(json::GetValue<std::string>(*answer, "status"), "contingencia");
    return json::GetValue<std::string>(*answer, "chave");
  }
  // The note's state file, parsed (null when there is none that parses).
  static std::unique_ptr<json::Value> StateOf(const std::filesystem::path& folder,
                                              const std::string& chave) {
    return json::ParseJSONValue(test_support::ReadWholeFile(folder / (chave + "-state.json")));
  }
  static std::string StatusOf(const std::filesystem::path& folder, const std::string& chave) {
    const auto state = StateOf(folder, chave);
    return state ? json::GetValue<std::string>(*state, "status") : std::string();
  }
  // Waits a minute at most for the note's state to say `status`.
  static bool Reaches(const std::filesystem::path& folder, const std::string& chave,
                      const std::string& status) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (StatusOf(folder, chave) != status) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // Settled as `status` with its nfeProc kept beside it.
  static bool SettlesAs(const std::filesystem::path& folder, const std::string& chave,
                        const std::string& status) {
    if (!Reaches(folder, chave, status)) return false;
    const std::string proc = test_support::ReadWholeFile(folder / (chave + "-procNFe.xml"));
    return proc.find("<chNFe>" + chave + "</chNFe>") != std::string::npos;
  }

  static httplib::Result Post(int port, const std::string& body,
                              const std::string& path = "/pedido/nfce") {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    return client.Post(path, body, "application/json");
  }

  static std::string ReceiptQrCode(const std::filesystem::path& pdf) {
    const auto png = bench_->folder() / (pdf.stem().string() + "-qr");
    RunCommand("pdftoppm -r 300 -png -f 1 -l 1 '" + pdf.string() + "' '" + png.string() + "'");
    const std::string scan = RunCommand("zbarimg --quiet '" + png.string() + "-1.png'").output;
    return Between(scan, "QR-Code:", "\n");
  }

  static inline std::unique_ptr<test_support::AuthorityBench> bench_;
  static inline std::string online_probe_;
  static inline int next_number_ = 1000 + static_cast<int>(std::random_device()() % 900'000'000);
  static inline int runs_ = 0;
};

// The Internet answers, the authority does not (nothing listens on its port): the sale is
// issued offline, kept pending, printed with its texts and a QR code that checks out, and
// the same sale sent again is that note. The pending note cannot be cancelled yet.
TEST_F(ContingencyEndToEnd, AnUnreachableAuthorityGivesAnOfflineNotePrintedAndKept) {
  const auto zandova = Start("unreachable", online_probe_, kNoAuthority);
  ASSERT_NE(zandova->port(), 0);
  const std::string sale = Sale(NextNumber());
  const auto result = Post(zandova->port(), sale);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  const auto answer = json::ParseJSONValue(result->body);
  ASSERT_TRUE(answer) << result->body;
  EXPECT_EQ(json::GetValue<std::string>(*answer, "modelo"), "65");
  EXPECT_EQ(json::GetValue<std::string>(*answer, "status"), "contingencia");
  const std::string chave = json::GetValue<std::string>(*answer, "chave");
  const std::string xml = json::GetValue<std::string>(*answer, "xml");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_EQ(chave[34], '9');
  EXPECT_EQ(chave.back() - '0', fiscal::Modulo11CheckDigit(chave.substr(0, 43)));
  EXPECT_NE(xml.find("<tpEmis>9</tpEmis>"), std::string::npos);
  EXPECT_NE(xml.find("<dhCont>"), std::string::npos);
  EXPECT_NE(xml.find("<xJust>Sem comunicação com a SEFAZ autorizadora</xJust>"), std::string::npos);
  EXPECT_TRUE(fiscal::VerifySignature(xml));
  fiscal::SchemaCache schemas;
  EXPECT_EQ(schemas.Validate(kSource / "data/schemas", "nfe_v4.00.xsd", xml),
            std::vector<std::string>{});

  // Kept as the signed note and a pending state, for the worker that sends it later.
  const auto save = bench_->folder() / "unreachable/nfce";
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(save)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(chave + "-") && name.ends_with("-nfe.xml")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test_support::ReadWholeFile(kept[0]), xml);
  const std::string state = test_support::ReadWholeFile(save / (chave + "-state.json"));
  EXPECT_NE(state.find("\"status\":\"contingency_pending\""), std::string::npos) << state;

  // The consumer's receipt and the establishment's copy, each with the texts and the QR code.
  const auto pdfs = report::testing::WaitForPdfs(kQueue, "NFCe-" + chave, 2);
  ASSERT_EQ(pdfs.size(), 2u);
  const std::string qr = Between(xml, "<qrCode>", "</qrCode>");
  const std::string parameters = Between(qr, "?p=", "|" + qr.substr(qr.size() - 40));
  EXPECT_EQ(parameters, fiscal::QrCodeOfflineParameters(
                            chave, 1, Between(xml, "<dhEmi>", "</dhEmi>").substr(8, 2),
                            Between(xml, "<vNF>", "</vNF>"), fiscal::DigestValueOf(xml), "1"));
  EXPECT_TRUE(qr.ends_with("|" + fiscal::QrCodeOfflineHash(parameters, kExampleCsc))) << qr;
  int establishment = 0;
  for (const auto& pdf : pdfs) {
    EXPECT_EQ(ReceiptQrCode(pdf), qr);
    const std::string text = report::testing::PdfText(pdf);
    EXPECT_NE(text.find("EMITIDA EM CONTINGÊNCIA"), std::string::npos) << text;
    EXPECT_NE(text.find("Pendente de autorização"), std::string::npos) << text;
    EXPECT_EQ(text.find("Protocolo de autoriza"), std::string::npos) << text;
    establishment += text.find("Via do Estabelecimento") != std::string::npos;
  }
  EXPECT_EQ(establishment, 1);

  const auto again = Post(zandova->port(), sale);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(again->body, result->body);

  const std::string raw_xml = Between(result->body, "\"xml\":\"", "\"}");
  const auto cancel =
      Post(zandova->port(),
           "{\"certificado\":\"" + json::EscapeString(bench_->certificate().pfx.string()) +
               "\",\"senhaCertificado\":\"" + json::EscapeString(bench_->certificate().password) +
               "\",\"xml\":\"" + raw_xml + "\",\"justificativa\":\"Cliente desistiu da compra\"}",
           "/pedido/nfce/cancelar");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 500);
  EXPECT_NE(cancel->body.find("ainda nao autorizada"), std::string::npos) << cancel->body;
}

// The simulator out of service (its status service answers 108, every other service 503): the
// sale is issued offline without sending anything. Back in service, the authority takes that
// very note (the contingency rules, its key and its offline QR code hold there too).
TEST_F(ContingencyEndToEnd, AnAuthorityOutOfServiceGivesAnOfflineNoteItLaterAccepts) {
  const auto zandova = Start("out-of-service", online_probe_, bench_->simulator().Url());
  ASSERT_NE(zandova->port(), 0);
  bench_->simulator().SetService("108");
  const auto result = Post(
      zandova->port(), Replaced(Sale(NextNumber()), R"("imprimir": true)", "\"imprimir\": false"));
  bench_->simulator().SetService("normal");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  const auto answer = json::ParseJSONValue(result->body);
  ASSERT_TRUE(answer) << result->body;
  EXPECT_EQ(json::GetValue<std::string>(*answer, "status"), "contingencia");
  const std::string chave = json::GetValue<std::string>(*answer, "chave");
  const std::string xml = json::GetValue<std::string>(*answer, "xml");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_EQ(chave[34], '9');

  // The operator's status panel says what the status service answered, and the certificate
  // the sale used with its expiry, without asking the authority again.
  httplib::Client page("127.0.0.1", zandova->port());
  const auto status = page.Get("/operador/estado");
  ASSERT_TRUE(status);
  ASSERT_EQ(status->status, 200) << status->body;
  const auto panel = json::ParseJSONValue(status->body);
  ASSERT_TRUE(panel) << status->body;
  EXPECT_EQ(json::GetValue<std::string>(*panel, "sefaz[0].situacao"), "out_of_service");
  EXPECT_EQ(json::GetValue<int32_t>(*panel, "sefaz[0].cStat"), 108) << status->body;
  EXPECT_EQ(json::GetValue<std::string>(*panel, "certificados[0].arquivo"),
            bench_->certificate().pfx.filename().string());
  EXPECT_GT(json::GetValue<int32_t>(*panel, "certificados[0].diasRestantes"), 0);
  EXPECT_EQ(status->body.find(bench_->certificate().password), std::string::npos);

  fiscal::CertificateCache certificates;
  const auto certificate = certificates.Get(
      bench_->certificate().pfx, bench_->certificate().password, std::chrono::system_clock::now());
  fiscal::WebServiceTarget target;
  target.base_url = bench_->simulator().Url();
  target.extra_ca_file = bench_->ca().CertPem();
  const platform::SystemClock clock;
  fiscal::AuthorizationRequest request;
  request.signed_nfe = xml;
  request.chave = chave;
  const fiscal::Authorization authorized =
      fiscal::AutorizarNFe(fiscal::WebServiceClient(*certificate, target), request, clock);
  EXPECT_EQ(authorized.cStat, 100) << authorized.xMotivo;
}

// Later transmission through the running service, with no request from the front end: a note
// issued while the authority was out of service and still pending when the service stopped is
// sent after the next start (once a sale has brought the certificate); one issued while the
// service runs is sent as soon as the authority is back; each is authorized with its nfeProc
// kept beside it and its state updated. One that reaches the authority past the deadline is
// kept as authorized late (150).
TEST_F(ContingencyEndToEnd, PendingNotesReachTheAuthorityByThemselves) {
  const auto save = bench_->folder() / "later" / "nfce";
  // Back in service whatever happens here, for the tests after this one.
  struct BackInService {
    ~BackInService() { bench_->simulator().SetService("normal"); }
  } back_in_service;
  auto zandova = Start("later", online_probe_, bench_->simulator().Url());
  ASSERT_NE(zandova->port(), 0);
  bench_->simulator().SetService("108");
  const std::string before_stop = OfflineSale(zandova->port());
  ASSERT_EQ(before_stop.size(), 44u);
  EXPECT_EQ(zandova->Stop(), 0);
  EXPECT_EQ(StatusOf(save, before_stop), "contingency_pending");

  bench_->simulator().SetService("normal");
  zandova = Start("later", online_probe_, bench_->simulator().Url());
  ASSERT_NE(zandova->port(), 0);
  const auto online = Post(
      zandova->port(), Replaced(Sale(NextNumber()), R"("imprimir": true)", "\"imprimir\": false"));
  ASSERT_TRUE(online);
  EXPECT_EQ(online->status, 200) << online->body;
  EXPECT_TRUE(SettlesAs(save, before_stop, "authorized")) << StatusOf(save, before_stop);

  // Refusing connections: the last minute's status (in service) is not asked again, the
  // connection fails and the sale goes offline.
  bench_->simulator().SetService("refuse");
  const std::string while_running = OfflineSale(zandova->port());
  ASSERT_EQ(while_running.size(), 44u);
  bench_->simulator().SetService("normal");
  EXPECT_TRUE(SettlesAs(save, while_running, "authorized")) << StatusOf(save, while_running);
  EXPECT_EQ(zandova->Stop(), 0);

  // An authority whose deadline for contingency notes is already past when they arrive.
  fiscal::testing::SimulatorProcess strict(bench_->ca(), kSource / "data/schemas",
                                           {"--contingency-deadline-s", "0", "--service", "108"});
  const auto late_save = bench_->folder() / "late" / "nfce";
  auto late_run = Start("late", online_probe_, strict.Url());
  ASSERT_NE(late_run->port(), 0);
  const std::string late = OfflineSale(late_run->port());
  ASSERT_EQ(late.size(), 44u);
  strict.SetService("normal");
  EXPECT_TRUE(SettlesAs(late_save, late, "authorized_late")) << StatusOf(late_save, late);
  EXPECT_EQ(late_run->Stop(), 0);
}

// After a restart no sale has to bring the certificate: with ZANDOVA_CERT_TRANSMISSAO and its
// password in the service's credentials folder (CREDENTIALS_DIRECTORY, as systemd sets it),
// the notes pending when the service stopped go out at its start with no request at all. One
// the authority rejects is kept with its code and reason, warned of, and never sent again.
TEST_F(ContingencyEndToEnd, AfterARestartTheCredentialSendsPendingNotesWithNoSale) {
  const auto home = bench_->folder() / "credential";
  const auto save = home / "nfce";
  struct BackInService {
    ~BackInService() { bench_->simulator().SetService("normal"); }
  } back_in_service;
  // The sales' certificates and the transmission certificate alike below the folder.
  const std::string confined = "ZANDOVA_CERT_DIR=" + bench_->ca().Folder().string();
  auto zandova = Start("credential", online_probe_, bench_->simulator().Url(), confined);
  ASSERT_NE(zandova->port(), 0);
  bench_->simulator().SetService("108");
  const std::string accepted = OfflineSale(zandova->port());
  const std::string rejected = OfflineSale(zandova->port());
  ASSERT_EQ(accepted.size(), 44u);
  ASSERT_EQ(rejected.size(), 44u);
  EXPECT_EQ(zandova->Stop(), 0);

  bench_->simulator().SetService("normal");
  // A rule of the state's own that the service cannot check: its limit for an unidentified
  // consumer.
  bench_->simulator().RejectOnArrival(rejected, 750);
  const auto credentials = home / "credentials";
  std::filesystem::create_directories(credentials);
  std::ofstream(credentials / "cert-transmissao-senha") << bench_->certificate().password << "\n";
  std::filesystem::permissions(credentials / "cert-transmissao-senha",
                               std::filesystem::perms::owner_read);
  zandova = Start("credential", online_probe_, bench_->simulator().Url(),
                  confined + " ZANDOVA_CERT_TRANSMISSAO=" + bench_->certificate().pfx.string() +
                      " CREDENTIALS_DIRECTORY=" + credentials.string());
  ASSERT_NE(zandova->port(), 0);

  EXPECT_TRUE(SettlesAs(save, accepted, "authorized")) << StatusOf(save, accepted);
  ASSERT_TRUE(Reaches(save, rejected, "rejected")) << StatusOf(save, rejected);
  const auto state = StateOf(save, rejected);
  ASSERT_TRUE(state);
  EXPECT_EQ(json::GetValue<int32_t>(*state, "cStat"), 750);
  EXPECT_EQ(json::GetValue<std::string>(*state, "xMotivo"),
            "Rejeição: NFC-e com valor total superior ao permitido para destinatário não "
            "identificado");
  EXPECT_FALSE(std::filesystem::exists(save / (rejected + "-procNFe.xml")));

  // Several of the worker's retry waits later, the rejected note reached the authority once.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(bench_->simulator().TimesReceived(rejected), 1);
  EXPECT_EQ(bench_->simulator().TimesReceived(accepted), 1);
  EXPECT_EQ(zandova->Stop(), 0);
  const std::string out = test_support::ReadWholeFile(home / "service-out.txt");
  EXPECT_NE(out.find("Pending notes: sent by the service by itself, with the certificate " +
                     bench_->certificate().pfx.string()),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("NFC-e " + rejected), std::string::npos) << out;
  EXPECT_NE(out.find("was refused by the authority: 750"), std::string::npos) << out;
  EXPECT_EQ(out.find(bench_->certificate().password), std::string::npos) << out;
}

// With contingency on, a sale goes offline only when it must: the probe finding no Internet
// sends it offline; the simulator answering over mutual TLS issues it as ever.
TEST_F(ContingencyEndToEnd, OfflineOnlyWhenTheAuthorityCannotBeReached) {
  const auto offline =
      Start("no-internet", "ZANDOVA_PROBE_URL=http://127.0.0.1:1/", bench_->simulator().Url());
  const auto online = Start("online", online_probe_, bench_->simulator().Url());
  ASSERT_NE(offline->port(), 0);
  ASSERT_NE(online->port(), 0);
  const struct {
    const char* name;
    int port;
    const char* status;
    char tp_emis;
  } cases[] = {{"no Internet", offline->port(), "contingencia", '9'},
               {"authority answers", online->port(), "enviado", '1'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result =
        Post(c.port, Replaced(Sale(NextNumber()), R"("imprimir": true)", "\"imprimir\": false"));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    const auto answer = json::ParseJSONValue(result->body);
    ASSERT_TRUE(answer) << result->body;
    EXPECT_EQ(json::GetValue<std::string>(*answer, "status"), c.status);
    EXPECT_EQ(json::GetValue<std::string>(*answer, "chave").at(34), c.tp_emis);
  }
}

}  // namespace
}  // namespace service
