// Authorization end to end against the simulator: polling, recovery and the save folder.
#include "fiscal/webservice/webservice_authorization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <thread>
#include <tuple>

#include "fiscal/signing/schema_validation.h"
#include "fiscal/signing/signature.h"
#include "fiscal/webservice/webservice_event.h"
#include "fiscal/webservice/webservice_messages.h"
#include "test_support/certificate_fixture.h"
#include "test_support/simulator_bench.h"
#include "test_support/webservice_fixture.h"

namespace fiscal {
namespace {

using std::chrono::milliseconds;
using testing::KeyOfNote;
using testing::TestNote;

const std::filesystem::path kSchemas =
    std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../../data/schemas";
const auto kNow = std::chrono::system_clock::from_time_t(1752593696);  // 2025-07-15 15:34:56 UTC

std::string Stamp() {
  const std::time_t t = std::chrono::system_clock::to_time_t(kNow);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  return text;
}

std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

class AuthorizationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = std::make_unique<test_support::SimulatorBench>(
        std::vector<std::string>{"--delay-ms", "60000", "--pending-polls", "2", "--ambiente", "2"});
    client_files_ = bench_->ca().Issue({.name = "cliente"});
    const auto& client = client_files_;
    const auto other = bench_->ca().Issue({.name = "outro", .cnpj = "99888777000166"});
    client_ = Certificate::Load(client.pfx, client.password, std::chrono::system_clock::now());
    other_ = Certificate::Load(other.pfx, other.password, std::chrono::system_clock::now());
  }
  static void TearDownTestSuite() { bench_.reset(); }
  void SetUp() override { folder_ = testing::MakeTempFolder("auth-save"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  Authorization Send(const std::string& signed_note, const std::string& path = "",
                     const std::filesystem::path& folder = {}) {
    WebServiceTarget target{.uf = "SP",
                            .ambiente = TaxEnvironment::taHomologacao,
                            .base_url = bench_->simulator().Url(path),
                            .extra_ca_file = bench_->ca().CertPem()};
    // The simulator's hang outlasts this; every other exchange keeps the default time-outs.
    if (path.find("delay") != std::string::npos) target.exchange_timeout = milliseconds(5000);
    const AuthorizationRequest request{signed_note, KeyOfNote(signed_note), 2,
                                       folder.empty() ? folder_ : folder};
    return AutorizarNFe(WebServiceClient(*client_, target), request, clock_);
  }

  static std::string Signed(int nNF, const Certificate& certificate,
                            const std::string& cNF = "83920461") {
    return SignElement(TestNote(nNF, cNF), "infNFe", certificate);
  }

  static inline std::unique_ptr<test_support::SimulatorBench> bench_;
  static inline testing::CertificateFiles client_files_;
  static inline std::shared_ptr<const Certificate> client_, other_;
  platform::FixedClock clock_{kNow};
  std::filesystem::path folder_;
};

TEST_F(AuthorizationTest, AuthorizesKeepsEveryFileAndAnswersTheSameNoteAgain) {
  const std::string note = Signed(2001, *client_);
  const std::string key = KeyOfNote(note);
  const Authorization first = Send(note);
  EXPECT_EQ(first.cStat, 100);
  EXPECT_EQ(first.chave, key);
  EXPECT_FALSE(first.recovered);
  EXPECT_EQ(first.nfeProc, NfeProc(note, first.protocol.xml));
  SchemaCache schemas;
  EXPECT_EQ(schemas.Validate(kSchemas, "procNFe_v4.00.xsd", first.nfeProc),
            std::vector<std::string>{});
  const std::string stamp = Stamp();
  EXPECT_EQ(FileNames(folder_),
            (std::vector<std::string>{
                key + "-" + stamp + "-nfe.xml", key + "-NFeAutorizacao4-" + stamp + "-env.xml",
                key + "-NFeAutorizacao4-" + stamp + "-ret.xml", key + "-procNFe.xml"}));
  EXPECT_EQ(testing::ReadTestText(folder_ / (key + "-" + stamp + "-nfe.xml")), note);
  EXPECT_EQ(testing::ReadTestText(folder_ / (key + "-procNFe.xml")), first.nfeProc);

  // The front end sends the same sale again: the authority says 204, the query finds it.
  const Authorization second = Send(note);
  EXPECT_TRUE(second.recovered);
  EXPECT_EQ(second.cStat, 100);
  EXPECT_EQ(second.nfeProc, first.nfeProc);
}

TEST_F(AuthorizationTest, RecoversAnAnswerLostAfterAuthorization) {
  const std::string note = Signed(2101, *client_);
  const Authorization done = Send(note, "/fault/drop");
  EXPECT_TRUE(done.recovered);
  EXPECT_EQ(done.cStat, 100);
  EXPECT_EQ(done.nfeProc, NfeProc(note, done.protocol.xml));
  const std::string prefix = KeyOfNote(note) + "-NFeConsultaProtocolo4-";
  EXPECT_TRUE(std::filesystem::exists(folder_ / (prefix + Stamp() + "-ret.xml")));
}

TEST_F(AuthorizationTest, PollsQueuedLotsAndReportsLateAuthorization) {
  const Authorization queued = Send(Signed(2201, *client_), "/fault/queued");
  EXPECT_EQ(queued.cStat, 100);
  EXPECT_FALSE(queued.recovered);
  const std::string late_note = Signed(2202, *client_);
  const Authorization late = Send(late_note, "/fault/late");
  EXPECT_EQ(late.cStat, 150);
  EXPECT_TRUE(std::filesystem::exists(folder_ / (KeyOfNote(late_note) + "-procNFe.xml")));
  // The same fault chosen for every later request, as tests through the service do.
  bench_->simulator().SetFault("late", client_files_);
  const Authorization late_too = Send(Signed(2203, *client_));
  bench_->simulator().SetFault("none", client_files_);
  EXPECT_EQ(late_too.cStat, 150);
  EXPECT_EQ(Send(Signed(2204, *client_)).cStat, 100);
}

// Receipt queries wait the authority's tMed, at least a second, longer each time.
TEST(PollWait, WaitsTMedAtLeastASecondAndGrows) {
  using std::chrono::milliseconds;
  const std::tuple<milliseconds, std::string_view, int, milliseconds> cases[] = {
      {milliseconds(0), "1", 0, milliseconds(1000)},
      {milliseconds(0), "", 0, milliseconds(1000)},
      {milliseconds(0), "0", 0, milliseconds(1000)},
      {milliseconds(0), "3", 0, milliseconds(3000)},
      {milliseconds(0), "3", 1, milliseconds(4500)},
      {milliseconds(0), "1", 2, milliseconds(2250)},
      {milliseconds(5000), "2", 0, milliseconds(5000)},
      {milliseconds(0), "x1", 0, milliseconds(1000)},
  };
  for (const auto& [intervalo, t_med, attempt, wait] : cases) {
    SCOPED_TRACE(std::string(t_med) + " " + std::to_string(attempt));
    EXPECT_EQ(PollWait(intervalo, t_med, attempt), wait);
  }
}

TEST_F(AuthorizationTest, TwoNotesAtTheSameTimeAreBothAuthorized) {
  const std::string notes[] = {Signed(2401, *client_), Signed(2402, *client_)};
  Authorization results[2];
  std::string failures[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      try {
        results[i] = Send(notes[i]);
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(failures[i], "") << i;
    EXPECT_EQ(results[i].cStat, 100) << i;
    EXPECT_EQ(results[i].chave, KeyOfNote(notes[i])) << i;
  }
}

TEST_F(AuthorizationTest, FailsWithTheAuthoritysReasonOrOurOwn) {
  const std::string first_key = KeyOfNote(Signed(2302, *client_));
  Send(Signed(2302, *client_));
  // A note of the same key, signed over other content, is not the note the authority holds.
  std::string changed = TestNote(2302);
  changed.replace(changed.find("MESA 12"), 7, "MESA 13");
  const auto other_folder = testing::MakeTempFolder("auth-other");
  struct Case {
    std::string name;
    std::string note;
    std::string path;
    std::filesystem::path folder;
    std::string message;
  };
  const Case cases[] = {
      {"time-out, not processed",
       Signed(2303, *client_),
       "/fault/delay",
       {},
       "Falha na comunicacao com a SEFAZ (NFeAutorizacao4): tempo esgotado"},
      {"http 500",
       Signed(2304, *client_),
       "/fault/http500",
       {},
       "SEFAZ respondeu HTTP 500 (NFeAutorizacao4): Erro interno do servidor"},
      {"rejection",
       Signed(2305, *other_),
       "",
       {},
       "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"},
      {"number under another key",
       Signed(2302, *client_, "71234598"),
       "",
       {},
       "Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso [chNFe:" + first_key + "]"},
      {"duplicate of other content", SignElement(changed, "infNFe", *client_), "", other_folder,
       "Rejeição: Duplicidade de NF-e [nRec:"},
      // Most likely ours, its answer lost: no rejection, but a failure to post again after.
      {"duplicate that cannot be asked for",
       Signed(2302, *client_),
       "/fault/query500",
       {},
       "SEFAZ respondeu HTTP 500 (NFeConsultaProtocolo4): Erro interno do servidor; a NFC-e ja "
       "esta na SEFAZ: envie a venda de novo para receber a autorizacao"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Send(c.note, c.path, c.folder);
      ADD_FAILURE() << "authorized";
    } catch (const platform::UserError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
    }
    // The signed note is kept whatever happened.
    const auto folder = c.folder.empty() ? folder_ : c.folder;
    EXPECT_TRUE(std::filesystem::exists(folder / (KeyOfNote(c.note) + "-" + Stamp() + "-nfe.xml")));
  }
  std::filesystem::remove_all(other_folder);
}

TEST_F(AuthorizationTest, CancelsAnAuthorizedNoteOnce) {
  const std::string note = Signed(2501, *client_);
  const std::string key = KeyOfNote(note);
  const Authorization authorized = Send(note);
  WebServiceTarget target{.uf = "SP",
                          .ambiente = TaxEnvironment::taHomologacao,
                          .base_url = bench_->simulator().Url(),
                          .extra_ca_file = bench_->ca().CertPem()};
  const WebServiceClient client(*client_, target);
  const std::string event =
      SignElement(testing::TestCancelEvent(key, authorized.protocol.nProt), "infEvento", *client_);
  const EventRequest request{.signed_evento = event, .chave = key, .save_folder = folder_};

  const EventOutcome first = SendEvent(client, request, clock_);
  EXPECT_EQ(first.answer.cStat, 128);
  EXPECT_EQ(first.event.cStat, 135);
  EXPECT_EQ(first.procEventoNFe, ProcEventoNFe(event, first.event.xml));
  SchemaCache schemas;
  EXPECT_EQ(schemas.Validate(kSchemas, "procEventoCancNFe_v1.00.xsd", first.procEventoNFe),
            std::vector<std::string>{});
  EXPECT_EQ(testing::ReadTestText(folder_ / (key + "-110111-01-" + Stamp() + "-procEventoNFe.xml")),
            first.procEventoNFe);
  EXPECT_EQ(testing::ReadTestText(folder_ / (key + "-110111-01-" + Stamp() + "-evento.xml")),
            event);

  // A second cancellation is the authority's rejection, not a failure.
  const EventOutcome second = SendEvent(client, request, clock_);
  EXPECT_EQ(second.event.cStat, 573);
  EXPECT_EQ(second.event.xMotivo, "Rejeição: Duplicidade de evento");
  EXPECT_EQ(second.procEventoNFe, "");

  // A lot the authority does not process is a failure with its reason.
  const std::string short_reason = SignElement(
      testing::TestCancelEvent(key, authorized.protocol.nProt, "CURTO"), "infEvento", *client_);
  try {
    SendEvent(client, {.signed_evento = short_reason, .chave = key, .save_folder = folder_},
              clock_);
    ADD_FAILURE() << "sent";
  } catch (const platform::UserError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Lote de evento nao processado: 215 - Rejeição: Falha no schema XML", 0),
              0u)
        << e.what();
  }
}

}  // namespace
}  // namespace fiscal
