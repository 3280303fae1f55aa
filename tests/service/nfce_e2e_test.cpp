// A sale issued as an NFC-e through the running service: probe at a local page, the
// tax-authority simulator over mutual TLS, the consumer receipt on a CUPS PDF printer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <random>
#include <regex>
#include <thread>

#include "fiscal/document/access_key.h"
#include "fiscal/receipt/danfe_nfce.h"
#include "fiscal/signing/schema_validation.h"
#include "fiscal/signing/signature.h"
#include "json/json.h"
#include "report/printed_pdfs.h"
#include "test_support/authority_bench.h"
#include "test_support/between.h"
#include "test_support/certificate_fixture.h"
#include "test_support/raw_client.h"
#include "test_support/sample_edit.h"
#include "test_support/service_process.h"
#include "test_support/temp_dir.h"
#include "test_support/webservice_fixture.h"

namespace service {
namespace {

using test_support::Replaced;

using report::testing::RunCommand;

const std::filesystem::path kSource = test_support::AuthorityBench::Source();
constexpr const char* kQueue = "Caixa";

using test_support::Between;

class NfceEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = std::make_unique<test_support::AuthorityBench>();
    home_ = bench_->folder() / "home";
    std::filesystem::create_directories(home_);
    env_ = bench_->OnlineProbe() + " " + bench_->AuthorityEnvironment();
    zandova_ = std::make_unique<test_support::ServiceProcess>(home_, env_);
  }
  static void TearDownTestSuite() {
    zandova_.reset();
    bench_.reset();
  }

  void SetUp() override { ASSERT_NE(zandova_->port(), 0); }

  // The sample sale of examples/ with this run's certificate, a number of its own and the
  // receipt on the Caixa queue.
  static std::string Sale(int nro, bool imprimir = true) {
    std::string sale = test_support::ReadWholeFile(kSource / "examples/venda.json");
    sale =
        Replaced(sale, "/opt/zandova/certificados/empresa.pfx", bench_->certificate().pfx.string());
    sale = Replaced(sale, R"("nroNfce": \d+)", "\"nroNfce\": " + std::to_string(nro));
    sale = Replaced(sale, R"("nome": "[^"]*", "copias")",
                    std::string("\"nome\": \"") + kQueue + "\", \"copias\"");
    return Replaced(sale, R"("imprimir": true)",
                    std::string("\"imprimir\": ") + (imprimir ? "true" : "false"));
  }
  // A number this run has not used: the simulator keeps the numbers it authorized. The base
  // is random because the receipts of earlier runs (titled by key) stay in the PDF folder.
  static int NextNumber() { return next_number_++; }

  static httplib::Result Post(const std::string& body, const std::string& path = "/pedido/nfce",
                              const std::string& type = "application/json") {
    httplib::Client client("127.0.0.1", zandova_->port());
    client.set_read_timeout(120, 0);
    return client.Post(path, body, type);
  }

  // A sale issued without printing: the answer's key and its xml member exactly as written in
  // the answer (still escaped), as a front end hands it back.
  struct Issued {
    std::string chave, xml, raw_xml;
  };
  static Issued Issue() {
    const auto result = Post(Sale(NextNumber(), false));
    if (!result || result->status != 200) return {};
    const auto answer = json::ParseJSONValue(result->body);
    return {json::GetValue<std::string>(*answer, "chave"),
            json::GetValue<std::string>(*answer, "xml"),
            Between(result->body, "\"xml\":\"", "\"}")};
  }
  static std::string CancelBody(const std::string& raw_xml) {
    return "{\"certificado\":\"" + json::EscapeString(bench_->certificate().pfx.string()) +
           "\",\"senhaCertificado\":\"" + json::EscapeString(bench_->certificate().password) +
           "\",\"xml\":\"" + raw_xml + "\",\"justificativa\":\"Cliente desistiu da compra\"}";
  }
  static httplib::Result Cancel(const std::string& raw_xml) {
    return Post(CancelBody(raw_xml), "/pedido/nfce/cancelar");
  }

  // Changes how long after its authorization the simulator lets a note be cancelled.
  static void SetCancelDeadline(std::chrono::seconds deadline) {
    bench_->simulator().SetCancelDeadline(deadline, bench_->certificate());
  }

  // Changes the simulator's fault for every later authorization ("none" clears it).
  static void SetFault(const std::string& mode) {
    bench_->simulator().SetFault(mode, bench_->certificate());
  }

  static std::filesystem::path SaveFolder() { return home_ / "nfce"; }

  static std::string ReceiptQrCode(const std::filesystem::path& pdf) {
    const auto png = bench_->folder() / (pdf.stem().string() + "-qr");
    RunCommand("pdftoppm -r 300 -png -f 1 -l 1 '" + pdf.string() + "' '" + png.string() + "'");
    // zbarimg may add warnings of its own on other lines.
    const std::string scan = RunCommand("zbarimg --quiet '" + png.string() + "-1.png'").output;
    return Between(scan, "QR-Code:", "\n");
  }

  static inline std::unique_ptr<test_support::AuthorityBench> bench_;
  static inline std::filesystem::path home_;
  static inline std::unique_ptr<test_support::ServiceProcess> zandova_;
  static inline std::string env_;  // the service's environment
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
       // Another security code the authority knows gives another cNF, so another key.
       Replaced(Replaced(Sale(taken), R"("csc": "[^"]*")", "\"csc\": \"0123456789ABCDEF0123\""),
                R"("idcsc": "[^"]*")", "\"idcsc\": \"2\""),
       "{\"erro\":\"Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso"},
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
}

// An authority that answers 150 has authorized the note, late: the sale is answered as issued
// and printed, its nfeProc kept, and the note reprints and cancels like any other. Sent again,
// the sale is the same note, not a second one.
TEST_F(NfceEndToEnd, ALateAuthorizationIsAnAuthorization) {
  const int nro = NextNumber();
  SetFault("late");
  const auto result = Post(Sale(nro));
  SetFault("none");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  const auto answer = json::ParseJSONValue(result->body);
  ASSERT_TRUE(answer) << result->body;
  EXPECT_EQ(json::GetValue<std::string>(*answer, "status"), "enviado");
  const std::string chave = json::GetValue<std::string>(*answer, "chave");
  const std::string xml = json::GetValue<std::string>(*answer, "xml");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_NE(xml.find("<cStat>150</cStat>"), std::string::npos) << xml;
  EXPECT_EQ(xml, test_support::ReadWholeFile(SaveFolder() / (chave + "-procNFe.xml")));
  const auto printed = report::testing::WaitForPdfs(kQueue, "NFCe-" + chave, 1);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(ReceiptQrCode(printed[0]), Between(xml, "<qrCode>", "</qrCode>"));

  const auto again = Post(Sale(nro, false));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(json::GetValue<std::string>(*json::ParseJSONValue(again->body), "chave"), chave);

  const std::string raw_xml = Between(result->body, "\"xml\":\"", "\"}");
  const auto reprint = Post("{\"imp\":{\"nome\":\"" + std::string(kQueue) +
                                "\",\"margemDir\":0,\"margemEsq\":0},\"xml\":\"" + raw_xml + "\"}",
                            "/pedido/nfce/reimprimir");
  ASSERT_TRUE(reprint);
  EXPECT_EQ(reprint->status, 200) << reprint->body;
  EXPECT_EQ(report::testing::WaitForPdfs(kQueue, "NFCe-" + chave, 2).size(), 2u);

  const auto cancelled = Cancel(raw_xml);
  ASSERT_TRUE(cancelled);
  ASSERT_EQ(cancelled->status, 201) << cancelled->body;
  const auto cancellation = json::ParseJSONValue(cancelled->body);
  ASSERT_TRUE(cancellation) << cancelled->body;
  EXPECT_EQ(json::GetValue<std::string>(*cancellation, "cStat"), "135");
  EXPECT_EQ(json::GetValue<std::string>(*cancellation, "chNFe"), chave);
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

TEST_F(NfceEndToEnd, CancelsTheIssuedNoteOnceAndAnswersTheRepeatWithTheRejection) {
  const Issued note = Issue();
  ASSERT_EQ(note.chave.size(), 44u);
  const auto result = Cancel(note.raw_xml);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 201) << result->body;
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  // Sixteen lines, each ended by CR LF.
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = result->body.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    lines.push_back(result->body.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 16u) << result->body;
  EXPECT_TRUE(result->body.ends_with("}\r\n"));
  EXPECT_EQ(lines[0], "{");
  EXPECT_TRUE(lines[14].starts_with("\"xmlEvento\":\"<procEventoNFe "));
  const auto answer = json::ParseJSONValue(result->body);
  ASSERT_TRUE(answer) << result->body;
  auto member = [&](const char* name) { return json::GetValue<std::string>(*answer, name); };
  EXPECT_EQ(member("cStat"), "135");
  EXPECT_EQ(member("xMotivo"), "Evento registrado e vinculado a NF-e");
  EXPECT_EQ(member("chNFe"), note.chave);
  EXPECT_EQ(member("tpEvento"), "110111");
  EXPECT_EQ(member("xEvento"), "Cancelamento homologado");
  EXPECT_EQ(member("nSeqEvento"), "1");
  EXPECT_EQ(member("cOrgao"), note.chave.substr(0, 2));
  EXPECT_EQ(member("Protocolo").size(), 15u);
  EXPECT_EQ(member("Id"), "ID" + member("Protocolo"));
  EXPECT_TRUE(std::regex_match(member("dhRegEvento"),
                               std::regex(R"(\d\d/\d\d/\d\d(\d\d)?( \d\d:\d\d:\d\d)?)")))
      << member("dhRegEvento");
  const std::string proc = member("xmlEvento");
  fiscal::SchemaCache schemas;
  EXPECT_EQ(schemas.Validate(kSource / "data/schemas", "procEventoCancNFe_v1.00.xsd", proc),
            std::vector<std::string>{});
  EXPECT_TRUE(fiscal::VerifySignature(proc));
  size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SaveFolder())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(note.chave + "-110111-01-") && name.ends_with("-procEventoNFe.xml")) {
      EXPECT_EQ(test_support::ReadWholeFile(entry.path()), proc);
      ++kept;
    }
  }
  EXPECT_EQ(kept, 1u);

  const auto again = Cancel(note.raw_xml);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 201) << again->body;
  const auto repeat = json::ParseJSONValue(again->body);
  ASSERT_TRUE(repeat) << again->body;
  EXPECT_EQ(json::GetValue<std::string>(*repeat, "cStat"), "573");
  EXPECT_EQ(json::GetValue<std::string>(*repeat, "xmlEvento"), "");
}

TEST_F(NfceEndToEnd, CancellationsTheAuthorityRefusesAnswer201WithItsStatus) {
  const Issued late = Issue();
  const Issued known = Issue();
  ASSERT_EQ(known.chave.size(), 44u);
  // The same note under a number the simulator never saw: a key of its own, every mention of
  // the old one replaced.
  std::string body = known.chave.substr(0, 25) + "999999999" + known.chave.substr(34, 9);
  const std::string unseen = body + std::to_string(fiscal::Modulo11CheckDigit(body));
  const struct {
    const char* name;
    std::string raw_xml;
    std::chrono::seconds deadline;
    std::string cStat;
  } cases[] = {
      {"past the deadline", late.raw_xml, std::chrono::seconds(0), "501"},
      {"never authorized", Replaced(known.raw_xml, known.chave, unseen), std::chrono::minutes(30),
       "580"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetCancelDeadline(c.deadline);
    const auto result = Cancel(c.raw_xml);
    SetCancelDeadline(std::chrono::minutes(30));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 201) << result->body;
    const auto answer = json::ParseJSONValue(result->body);
    ASSERT_TRUE(answer) << result->body;
    EXPECT_EQ(json::GetValue<std::string>(*answer, "cStat"), c.cStat);
    EXPECT_EQ(json::GetValue<std::string>(*answer, "xmlEvento"), "");
  }
  const auto not_json = Post("cancelar, por favor", "/pedido/nfce/cancelar", "text/plain");
  ASSERT_TRUE(not_json);
  EXPECT_EQ(not_json->status, 500);
  EXPECT_EQ(not_json->body, "JSON Invalido!");
}

TEST_F(NfceEndToEnd, ReprintsTheIssuedNoteOnTheNamedPrinter) {
  const Issued note = Issue();
  ASSERT_EQ(note.chave.size(), 44u);
  const std::string reprint = "{\"imp\":{\"nome\":\"" + std::string(kQueue) +
                              "\",\"copias\":3,\"margemDir\":0,\"margemEsq\":0},\"xml\":\"" +
                              note.raw_xml + "\"}";
  const auto result = Post(reprint, "/pedido/nfce/reimprimir");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200) << result->body;
  EXPECT_EQ(result->body, "");
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");

  const auto pdfs = report::testing::WaitForPdfs(kQueue, "NFCe-" + note.chave, 1);
  ASSERT_EQ(pdfs.size(), 1u);
  EXPECT_EQ(ReceiptQrCode(pdfs[0]), Between(note.xml, "<qrCode>", "</qrCode>"));
  const std::string text = report::testing::PdfText(pdfs[0]);
  for (const std::string& expected :
       {std::string("Valor a Pagar R$"), fiscal::DanfeMoney(Between(note.xml, "<vNF>", "</vNF>")),
        fiscal::DanfeKeyGroups(note.chave),
        "Protocolo de autorização: " + Between(note.xml, "<nProt>", "</nProt>")}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }

  const struct {
    const char* name;
    std::string body, type;
    int status;
    std::string answer;
  } cases[] = {
      {"not JSON", "reimprimir", "text/plain", 200, ""},
      {"empty xml", "{\"imp\":{\"nome\":\"Caixa\",\"margemDir\":0,\"margemEsq\":0},\"xml\":\"\"}",
       "application/json", 500, "{\"erro\":\"Nenhuma Nota Carregada!\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = Post(c.body, "/pedido/nfce/reimprimir", c.type);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.answer);
  }
  // Three copies asked for, one receipt printed.
  EXPECT_EQ(report::testing::PrintedPdfs(kQueue, "NFCe-" + note.chave).size(), 1u);
}

// With an allow-list, the requests a browser sends for a page of another origin (a preflight
// asking for the private network, then the posts a page may send without one) get nothing
// done: no probe, no note, no ticket. A listed origin issues its note as before.
TEST_F(NfceEndToEnd, APageOfAnotherOriginGetsNothingDone) {
  const auto home = bench_->folder() / "home-origins";
  std::filesystem::create_directories(home);
  test_support::ServiceProcess guarded(home,
                                       env_ + " ZANDOVA_ALLOWED_ORIGINS=http://caixa.local:8080");
  ASSERT_NE(guarded.port(), 0);
  auto send = [&](const std::string& head, const std::string& body = "") {
    test_support::RawClient client(guarded.port());
    client.Send(head + "Host: 127.0.0.1:1115\r\nConnection: close\r\n" +
                (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                "\r\n" + body);
    return client.ReadUntilClosed(std::chrono::seconds(120));
  };
  const std::string foreign = "Origin: https://loja.example\r\n";
  const std::string sale = Sale(NextNumber());
  const std::string ticket = R"({"imp":{"nome":"Caixa","copias":1,"margemDir":0,"margemEsq":0}})";
  const std::string refused[] = {
      send("OPTIONS /pedido/nfce HTTP/1.1\r\n" + foreign +
           "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: "
           "content-type\r\nAccess-Control-Request-Private-Network: true\r\n"),
      send("POST /pedido/nfce HTTP/1.1\r\n" + foreign + "Content-Type: text/plain\r\n", sale),
      send("POST /pedido HTTP/1.1\r\n" + foreign + "Content-Type: text/plain\r\n", ticket),
      send("GET /pedido/nfce HTTP/1.1\r\n" + foreign),
  };
  const int probes_before = bench_->probes();
  for (const std::string& answer : refused) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
    EXPECT_EQ(answer.find("Access-Control-"), std::string::npos) << answer;
  }
  EXPECT_EQ(bench_->probes(), probes_before);

  const std::string listed = send(
      "POST /pedido/nfce HTTP/1.1\r\nOrigin: http://caixa.local:8080"
      "\r\nContent-Type: application/json\r\n",
      Sale(NextNumber(), false));
  EXPECT_TRUE(listed.starts_with("HTTP/1.1 200 OK\r\n")) << listed;
  EXPECT_NE(listed.find("Access-Control-Allow-Origin: http://caixa.local:8080\r\n"),
            std::string::npos);
  EXPECT_EQ(bench_->probes(), probes_before + 1);
  guarded.Stop();
  // The refused sale was never signed: the only note saved is the listed origin's.
  size_t notes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    notes += entry.path().filename().string().ends_with("-procNFe.xml");
  }
  EXPECT_EQ(notes, 1u);
  const std::string access =
      test_support::ReadWholeFile(std::filesystem::directory_iterator(home / "logs")->path());
  EXPECT_EQ(std::count(access.begin(), access.end(), '\n'), 5) << access;
  EXPECT_EQ(std::regex_search(access, std::regex("\" 403 9\n")), true) << access;
}

// Once a request is answered, neither the certificate password nor the CSC is anywhere the
// service keeps or shows: its answers, logs, save folder and output. Spelled with escapes, the
// member names still reach the note (the parser reads them) and are still masked.
TEST_F(NfceEndToEnd, NoSecretOutlivesItsRequest) {
  const std::string password = bench_->certificate().password;
  const std::string csc = Between(Sale(0), "\"csc\": \"", "\"");
  ASSERT_FALSE(csc.empty());
  std::string escaped =
      Replaced(Sale(NextNumber(), false), "\"senhaCertificado\"", "\"\\u0073enhaCertificado\"");
  escaped = Replaced(escaped, "\"csc\"", "\"\\u0063sc\"");
  const auto issued = Post(escaped);
  ASSERT_TRUE(issued);
  EXPECT_EQ(issued->status, 200) << issued->body;
  const std::string wrong_password = "senha errada 987";
  const auto refused =
      Post(Replaced(Sale(NextNumber(), false), "\"senha 1234\"", "\"" + wrong_password + "\""));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  const std::string sale = Sale(NextNumber());
  const auto broken = Post(sale.substr(0, sale.size() - 20), "/pedido/nfce", "text/plain");
  ASSERT_TRUE(broken);

  const std::vector<std::string> secrets = {password, wrong_password, csc, "0123456789ABCDEF0123"};
  for (const auto* answer : {&issued, &refused, &broken}) {
    for (const std::string& secret : secrets) {
      EXPECT_EQ((*answer)->body.find(secret), std::string::npos) << secret;
    }
  }
  // Give the logger a moment to write the last lines; they are masked before they are queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string text = test_support::ReadWholeFile(entry.path());
    for (const std::string& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << entry.path();
    }
  }
  EXPECT_GT(files, 3u);
}

}  // namespace
}  // namespace service
