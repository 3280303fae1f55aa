// GerarCancelamentoNFCE against the tax-authority simulator over mutual TLS: what the body
// decides before the authority, a note without its protocol, a lost answer, and the issuer's
// clock whatever the machine's zone.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>

#include "fiscal/webservice/soap.h"
#include "json/json.h"
#include "nfce/issued_note_routes.h"
#include "nfce/note_state.h"
#include "report/recording_printer.h"
#include "sale_fixture.h"
#include "test_support/between.h"
#include "test_support/certificate_fixture.h"
#include "test_support/front_end_route.h"
#include "test_support/simulator_bench.h"
#include "tickets/printing.h"

namespace nfce::testing {
namespace {

const std::filesystem::path kSchemas =
    std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../../data/schemas";

std::string OtherIssuer(const std::string& name) {
  return ReadText(DataFile("other_issuers/" + name));
}

// Every "<", ">" and "&" of the text written as an entity, as some front ends send the note.
std::string Encoded(const std::string& xml) {
  // Reads the original character by character and writes to a separate string, so an "&" it has
  // just written is not encoded again in the same pass. One call turns "<" into "&lt;", and a
  // second call turns that into "&amp;lt;", which is what the doubly encoded cases send. Quotes
  // and apostrophes pass through as they are.
  std::string out;
  for (char c : xml) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

// The cancellation route's answer, a failure's included, as the route table gives it.
platform::Answer Cancelled(const FiscalServices& services, const std::string& body) {
  // The wrapper gives back a callable, which is called at once with the body. The lambda holds
  // `services` by reference, so the callable must not be kept beyond this call.
  return test_support::AsFrontEndRoute(platform::kCancelRoute, [&](const std::string& text) {
    return CancelNote(services, text);
  })(body);
}

using test_support::Between;

// One simulator serves the whole suite, while the home folder is new for each test. What the
// simulator has registered may therefore outlive a test, and sales stay apart only because each
// takes a fresh number from `next_number_`. Tests issue a note with `Issued`, wrap it with `Body`,
// send it with `Cancelled` and then look at the answer and at the files listed by `Kept`.
class Cancelamento : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bench_ = std::make_unique<test_support::SimulatorBench>(); }
  static void TearDownTestSuite() { bench_.reset(); }
  void SetUp() override {
    home_ = fiscal::testing::MakeTempFolder("cancelamento-home");
    setenv("ZANDOVA_HOME", home_.c_str(), 1);
    // Set again for each test because the zone belongs to the whole process and one of the tests
    // changes it.
    UseSaoPauloTime();
  }
  void TearDown() override {
    unsetenv("ZANDOVA_HOME");
    // Only one test sets this variable, but clearing it here also covers a test that a failed
    // ASSERT ends early, so the next one does not write into a removed folder.
    unsetenv("ZANDOVA_DRIVE_ROOT");
    std::filesystem::remove_all(home_);
  }

  // The process-wide parts, the simulator as the authority (with `fault` for its requests).
  struct Parts {
    // `printing` is built from `printer` and `services.clock`. Members are initialised in the
    // order of their declaration, so both must stay declared above it.
    Parts() : printing(printer, services.clock) {}
    Services services{std::chrono::system_clock::now()};
    report::RecordingPrinter printer{{"Caixa"}, "Caixa"};
    tickets::Printing printing;
    fiscal::WebServiceTarget target{};
    // What the route told of the authority's failures: "<doing>: <message>" each.
    std::vector<std::string> authority_failures;
    // The result points back into this object, through `&printing` and through the lambda's
    // `this`, so the Parts must outlive it and stay at the same address. `target` is copied, so a
    // change made to it later is seen only by the next Borrow.
    FiscalServices Borrow() {
      FiscalServices borrowed = services.Borrow();
      borrowed.webservice = target;
      borrowed.printing = &printing;
      borrowed.authority_failed = [this](std::string_view doing, std::string_view message) {
        authority_failures.push_back(std::string(doing) + ": " + std::string(message));
      };
      return borrowed;
    }
  };
  // Held by pointer so that the addresses handed out by `Borrow` stay valid. Without a fault the
  // simulator's plain address is used; "drop" gives "/fault/drop", which affects only requests
  // made through these Parts.
  static std::unique_ptr<Parts> MakeParts(const std::string& fault = {}) {
    auto parts = std::make_unique<Parts>();
    parts->target.base_url = bench_->simulator().Url(fault.empty() ? "" : "/fault/" + fault);
    parts->target.extra_ca_file = bench_->ca().CertPem();
    return parts;
  }

  // A sale issued through the simulator; its nfeProc, as the emission answers it.
  static std::string Issued(Parts& parts, const std::string& razao_social = {},
                            const std::string& caminho_nfce = {}) {
    // Goes through the real emission: the stored sale is loaded, the members that vary are
    // overwritten, and the "xml" member of the answer is returned. An empty `razao_social` or
    // `caminho_nfce` leaves the stored sale's own value.
    TNfce nfce(parts.Borrow());
    auto sale = LoadSale("venda_simples.json");
    if (!razao_social.empty()) {
      Member(Member(*sale, "empresa"), "rzSocial") = String(razao_social);
    }
    if (!caminho_nfce.empty()) Member(*sale, "caminhoNfce") = String(caminho_nfce);
    Member(*sale, "caminhoCertificado") = String(bench_->certificate().pfx.string());
    Member(*sale, "senhaCertificado") = String(bench_->certificate().password);
    // The increment gives back the old value, so the first sale of the suite is 8000 and the next
    // 8001. A repeated number could meet a note that the shared simulator already knows.
    Member(*sale, "nroNfce") = Number(std::to_string(next_number_++));
    nfce.CarregaDados(std::move(sale));
    nfce.IMP("Caixa");
    const auto answer = json::ParseJSONValue(nfce.GerarNfce(false));
    return json::GetValue<std::string>(*answer, "xml");
  }

  static std::string Body(const std::string& xml, const std::string& justificativa,
                          const std::string& senha = bench_->certificate().password) {
    // The "xml" member is written even when empty, so an empty note and a missing member remain
    // different cases. An empty `justificativa` is left out altogether, which makes the route
    // complain that the value is not found.
    std::string body = "{\"certificado\":\"" +
                       json::EscapeString(bench_->certificate().pfx.string()) +
                       "\",\"senhaCertificado\":\"" + json::EscapeString(senha) + "\",\"xml\":\"" +
                       json::EscapeString(xml) + "\"";
    if (!justificativa.empty()) {
      body += ",\"justificativa\":\"" + json::EscapeString(justificativa) + "\"";
    }
    return body + "}";
  }

  // Names of the files in the home's "nfce" folder that have this start and this end, in no
  // particular order. An empty `chave` matches the files of every note. If the folder does not
  // exist, the error goes into `ec` and the list is empty, so "nothing kept" also holds before
  // anything was written.
  std::vector<std::string> Kept(const std::string& chave, const std::string& suffix) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home_ / "nfce", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(chave) && name.ends_with(suffix)) names.push_back(name);
    }
    return names;
  }

  static inline std::unique_ptr<test_support::SimulatorBench> bench_;
  static inline std::atomic<int> next_number_{8000};
  std::filesystem::path home_;
};

// Each body stops at a different check, and together they fix the order of the checks. Bodies
// without a reason use the complaint about `justificativa` as proof that the note before it was
// decoded and loaded. Every failure is a 500, whether its text is plain or JSON.
TEST_F(Cancelamento, TheBodyDecidesBeforeAnythingIsSent) {
  auto parts = MakeParts();
  const std::string sp = OtherIssuer("nfce_sp_other_issuer.xml");
  const std::string mg = OtherIssuer("nfce_mg_without_protocol.xml");
  const std::string loaded = "Value 'justificativa' not found";  // the note loaded first
  const struct {
    const char* name;
    std::string body;
    std::string expected;  // the whole body, or its start when it ends in "*"
  } cases[] = {
      {"not JSON", "isto nao e JSON", "JSON Invalido!"},
      {"no certificate", "{}", "Value 'certificado' not found"},
      {"no xml", R"({"certificado":"a.pfx","senhaCertificado":"x"})", "Value 'xml' not found"},
      {"empty xml, no reason either", Body("", ""), "Nenhuma Nota Carregada!"},
      {"a document without a note", Body("<retConsSitNFe/>", ""), "Nenhuma Nota Carregada!"},
      {"not well-formed", Body("<nfeProc><NFe></nfeProc>", "Cliente desistiu da compra"),
       "XML da NFC-e mal formado: linha 1*"},
      {"entity-encoded", Body(Encoded(sp), ""), loaded},
      {"doubly encoded", Body(Encoded(Encoded(sp)), ""), loaded},
      {"plain, with escapes in its texts", Body(mg, ""), loaded},
      {"with escapes in its texts, entity-encoded", Body(Encoded(mg), ""), loaded},
      {"with escapes in its texts, doubly encoded", Body(Encoded(Encoded(mg)), ""), loaded},
      {"reason too short for the schema", Body(sp, "curta"),
       "{\"erro\":\"UserError Falha no schema XML do evento de cancelamento: *"},
      {"wrong password", Body(sp, "Cliente desistiu da compra", "errada"),
       "{\"erro\":\"UserError *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Answer answer = Cancelled(parts->Borrow(), c.body);
    EXPECT_EQ(answer.status, 500);
    // The star stands for details that are not compared, such as the parser's own message. It is
    // cut off before comparing, so "linha 1*" accepts any answer that goes on after "linha 1".
    if (c.expected.ends_with("*")) {
      EXPECT_TRUE(answer.body.starts_with(c.expected.substr(0, c.expected.size() - 1)))
          << answer.body;
      // Some of these failures are plain text, such as "XML da NFC-e mal formado", so only an
      // answer that opens with a brace has to parse as JSON.
      if (answer.body.starts_with("{")) {
        EXPECT_TRUE(json::ParseJSONValue(answer.body));
      }
    } else {
      EXPECT_EQ(answer.body, c.expected);
    }
  }
  // The empty key matches every note, so no event file at all was written, not even for the bodies
  // whose note did load.
  EXPECT_TRUE(Kept("", "-evento.xml").empty());
  EXPECT_EQ(parts->authority_failures, std::vector<std::string>{});
}

TEST_F(Cancelamento, ANoteWithoutProtocolIsCancelledAfterOneQueryAtTheIssuersClock) {
  auto parts = MakeParts();
  // Taking only the NFe element out of the nfeProc leaves the protocol behind, so the route has to
  // ask the authority for it.
  const std::string nfe = fiscal::RawElement(Issued(*parts), "NFe");
  const std::string chave = Between(nfe, "Id=\"NFe", "\"");
  // A machine far from Brazil: the event still carries Sao Paulo's wall clock and offset.
  setenv("TZ", "Pacific/Kiritimati", 1);
  // Makes the C library read TZ again. Kiritimati is at UTC+14, 17 hours ahead of Sao Paulo, so a
  // time stamped with the machine's own clock could not pass for the issuer's.
  tzset();
  const platform::Answer answer =
      Cancelled(parts->Borrow(), Body(nfe, "Cliente desistiu da compra"));
  // Put back before the first ASSERT, because a failed one leaves the test at once and the foreign
  // zone would stay.
  UseSaoPauloTime();
  ASSERT_EQ(answer.status, 201) << answer.body;
  const auto parsed = json::ParseJSONValue(answer.body);
  ASSERT_TRUE(parsed) << answer.body;
  EXPECT_EQ(json::GetValue<std::string>(*parsed, "cStat"), "135");
  EXPECT_EQ(json::GetValue<std::string>(*parsed, "chNFe"), chave);

  // The request file shows that the protocol was asked for, and asked for exactly once.
  EXPECT_EQ(Kept(chave + "-NFeConsultaProtocolo4-", "-env.xml").size(), 1u);
  const auto kept = Kept(chave + "-110111-01-", "-evento.xml");
  ASSERT_EQ(kept.size(), 1u);
  const std::string dhEvento =
      Between(ReadText(home_ / "nfce" / kept[0]), "<dhEvento>", "</dhEvento>");
  // 19 characters of date and time plus 6 of offset, as in "2024-03-25T14:05:09-03:00".
  ASSERT_EQ(dhEvento.size(), 25u) << dhEvento;
  EXPECT_TRUE(dhEvento.ends_with("-03:00")) << dhEvento;
  std::tm tm{};
  ASSERT_TRUE(strptime(dhEvento.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm));
  // `timegm` reads the fields as UTC whatever TZ says, so the three hours of the -03:00 offset are
  // added to reach the real instant: 14:05:09 becomes 17:05:09 UTC. The right offset on the wrong
  // wall clock would be hours away and fail the five-minute limit below.
  const auto stamped = std::chrono::system_clock::from_time_t(timegm(&tm) + 3 * 3600);
  const auto now = std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(now - stamped), std::chrono::minutes(5)) << dhEvento;
  EXPECT_EQ(Kept(chave + "-110111-01-", "-procEventoNFe.xml").size(), 1u);
}

// A sale that named its save folder keeps its note in the fixed one; the cancellation, which
// names none, keeps its event there too, so that the note's files say it is cancelled.
TEST_F(Cancelamento, TheEventIsKeptBesideItsNote) {
  // Moves the drive under the test's own folder, so that the fixed folder becomes VELMORA/LOG
  // inside it and is removed with it.
  setenv("ZANDOVA_DRIVE_ROOT", home_.c_str(), 1);
  auto parts = MakeParts();
  const std::string nfe_proc = Issued(*parts, {}, "C:\\Vendas\\NFCe");
  const std::string chave = Between(nfe_proc, "Id=\"NFe", "\"");
  const std::filesystem::path fixed = home_ / "VELMORA" / "LOG";
  ASSERT_TRUE(std::filesystem::exists(fixed / (chave + "-procNFe.xml")));

  const platform::Answer answer =
      Cancelled(parts->Borrow(), Body(nfe_proc, "Cliente desistiu da compra"));
  ASSERT_EQ(answer.status, 201) << answer.body;
  EXPECT_NE(answer.body.find("\"cStat\":\"135\""), std::string::npos) << answer.body;
  // The state is worked out from the folder given, so it turns to cancelled only if the event was
  // kept beside the note.
  EXPECT_EQ(CurrentNoteState(fixed, chave).status, NoteStatus::kCancelled);
  // `Kept` looks in the home's "nfce" folder, where the other tests find their events; here
  // nothing may land there.
  EXPECT_TRUE(Kept(chave, "-procEventoNFe.xml").empty());
}

// Notes whose texts hold & ' < > cancel as the front end hands them back: as saved, encoded
// once or twice. A reason with blanks and a line break around it is cleaned first.
TEST_F(Cancelamento, NotesWithEscapedTextsCancelHoweverTheyComeBack) {
  auto parts = MakeParts();
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> as_sent;
  } cases[] = {
      {"as saved", [](const std::string& xml) { return xml; }},
      {"entity-encoded", [](const std::string& xml) { return Encoded(xml); }},
      {"doubly encoded", [](const std::string& xml) { return Encoded(Encoded(xml)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new note for each case, since cancelling the same one twice would be answered with the
    // duplicate status 573 instead of 135.
    const std::string nfe_proc = Issued(*parts, "Bar & Lanches D'Ajuda <Matriz>");
    // Makes sure that the saved note really holds escaped texts; without them the three forms
    // would prove little about decoding.
    ASSERT_NE(nfe_proc.find("<xNome>Bar &amp; Lanches D&#39;Ajuda &lt;Matriz&gt;</xNome>"),
              std::string::npos)
        << nfe_proc;
    const platform::Answer answer =
        Cancelled(parts->Borrow(), Body(c.as_sent(nfe_proc), " Cliente desistiu\r\nda compra \n"));
    ASSERT_EQ(answer.status, 201) << answer.body;
    const auto parsed = json::ParseJSONValue(answer.body);
    ASSERT_TRUE(parsed) << answer.body;
    EXPECT_EQ(json::GetValue<std::string>(*parsed, "cStat"), "135");
    EXPECT_NE(json::GetValue<std::string>(*parsed, "xmlEvento")
                  .find("<xJust>Cliente desistiu da compra</xJust>"),
              std::string::npos);
  }
}

TEST_F(Cancelamento, ALostAnswerIsAClearFailureAndTheFilesStayConsistent) {
  auto parts = MakeParts();
  const std::string nfe_proc = Issued(*parts);
  const std::string chave = Between(nfe_proc, "Id=\"NFe", "\"");
  const auto proc_file = home_ / "nfce" / (chave + "-procNFe.xml");
  // The file holds exactly what the emission answered, so the same comparison after the failure
  // shows whether the cancellation touched it.
  ASSERT_EQ(ReadText(proc_file), nfe_proc);

  // A second set of Parts with its own list of failures, but with the same simulator and home
  // folder. The retry below can therefore meet what this attempt left at the authority.
  auto dropping = MakeParts("drop");
  const platform::Answer lost =
      Cancelled(dropping->Borrow(), Body(nfe_proc, "Cliente desistiu da compra"));
  EXPECT_EQ(lost.status, 500);
  EXPECT_TRUE(
      lost.body.starts_with("{\"erro\":\"WebServiceError Falha na comunicacao com a SEFAZ "
                            "(NFeRecepcaoEvento4): "))
      << lost.body;
  // The operator has to learn that the outcome is unknown: the event may have been registered
  // although no answer came.
  EXPECT_NE(lost.body.find("o evento pode ter sido registrado"), std::string::npos) << lost.body;
  EXPECT_TRUE(json::ParseJSONValue(lost.body));
  ASSERT_EQ(dropping->authority_failures.size(), 1u);
  EXPECT_TRUE(dropping->authority_failures[0].starts_with(
      "cancellation: Falha na comunicacao com a SEFAZ (NFeRecepcaoEvento4): "))
      << dropping->authority_failures[0];
  // The signed event and what was sent are kept; no procEventoNFe without an answer; the note's
  // own files untouched.
  EXPECT_EQ(Kept(chave + "-110111-01-", "-evento.xml").size(), 1u);
  EXPECT_EQ(Kept(chave + "-NFeRecepcaoEvento4-", "-env.xml").size(), 1u);
  EXPECT_TRUE(Kept(chave, "-procEventoNFe.xml").empty());
  EXPECT_EQ(ReadText(proc_file), nfe_proc);

  // The authority had registered it: trying again meets the duplicate.
  const platform::Answer again =
      Cancelled(parts->Borrow(), Body(nfe_proc, "Cliente desistiu da compra"));
  // A refusal is still an answer from the authority, so the route gives 201 and the status inside
  // the body tells the duplicate. `xmlEvento` is empty because this attempt registered nothing.
  ASSERT_EQ(again.status, 201) << again.body;
  EXPECT_NE(again.body.find("\"cStat\":\"573\""), std::string::npos) << again.body;
  EXPECT_NE(again.body.find("\"xmlEvento\":\"\"\r\n}\r\n"), std::string::npos) << again.body;
}

}  // namespace
}  // namespace nfce::testing
