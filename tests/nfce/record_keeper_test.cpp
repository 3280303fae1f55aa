// The record keeper against the tax-authority simulator over mutual TLS: notes issued in
// contingency sent by themselves (oldest first, after a restart too), a time-out asked about
// before the note goes again, duplicates answered with the protocol already given, refusals
// kept and never sent again, notes sent without an answer settled by their key, and the
// operator warned as a note's deadline runs out.
#include "nfce/record_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fiscal/webservice/webservice_authorization.h"
#include "fiscal/webservice/webservice_save_folder.h"
#include "nfce/kept_notes.h"
#include "nfce/note_state.h"
#include "sale_fixture.h"
#include "test_support/certificate_fixture.h"
#include "test_support/simulator_bench.h"
#include "test_support/webservice_fixture.h"

namespace nfce::testing {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::system_clock;

const std::filesystem::path kSchemas =
    std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../../data/schemas";

bool Eventually(const std::function<bool()>& done, int seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// What the keeper told the operator.
class Operator {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      lines_.push_back(text);
    };
  }
  size_t Count(const std::string& part) const {
    std::lock_guard lock(mutex_);
    return std::ranges::count_if(lines_,
                                 [&](const std::string& l) { return l.find(part) != l.npos; });
  }
  std::string All() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class RecordKeeperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = std::make_unique<test_support::SimulatorBench>(
        std::vector<std::string>{"--delay-ms", "3000"});
  }
  static void TearDownTestSuite() { bench_.reset(); }
  void SetUp() override {
    save_ = fiscal::testing::MakeTempFolder("keeper-save");
    target_.base_url = bench_->simulator().Url();
    target_.extra_ca_file = bench_->ca().CertPem();
    target_.exchange_timeout = milliseconds(1000);
  }
  void TearDown() override {
    bench_->simulator().SetService("normal");
    bench_->simulator().SetFault("none", bench_->certificate());
    std::filesystem::remove_all(save_);
  }

  struct Note {
    std::string xml, chave;
  };
  // The sample sale under its own number, signed at `at` (Sao Paulo time) as the sale side
  // signs one; its certificate goes into the keeper's cache when `load` says so.
  // Another security code (registered at the simulator as 2) gives another cNF, so another
  // key for the same number.
  Note Signed(int nro, system_clock::time_point at, bool other_csc = false) {
    Services signer(at);
    auto nfce = LoadedNfce(signer, "venda_simples.json", [&](json::Value& sale) {
      Member(sale, "caminhoCertificado") = String(bench_->certificate().pfx.string());
      Member(sale, "senhaCertificado") = String(bench_->certificate().password);
      Member(sale, "nroNfce") = Number(std::to_string(nro));
      if (other_csc) {
        Member(sale, "csc") = String("0123456789ABCDEF0123");
        Member(sale, "idcsc") = String("000002");
      }
    });
    const auto signed_note = nfce->SignNote();
    return {signed_note.xml, signed_note.chave};
  }
  void LoadCertificate() {
    services_.certificates.Get(bench_->certificate().pfx, bench_->certificate().password,
                               system_clock::now());
  }
  // Kept as the sale side keeps a note issued in contingency, or with another state.
  void Keep(const Note& note, NoteStatus status = NoteStatus::kContingencyPending) {
    const fiscal::SaveFolder folder(save_, services_.clock);
    folder.KeepNew(note.chave, "-nfe.xml", note.xml);
    WriteNoteStateFile(folder, NoteState{.chave = note.chave, .status = status});
  }
  // Authorized at the simulator without the keeper, nothing kept.
  fiscal::Authorization AuthorizeElsewhere(const Note& note) {
    fiscal::CertificateCache elsewhere;
    const auto certificate = elsewhere.Get(bench_->certificate().pfx,
                                           bench_->certificate().password, system_clock::now());
    fiscal::WebServiceTarget target = target_;
    target.uf = "SP";
    const fiscal::WebServiceClient client(*certificate, target);
    fiscal::AuthorizationRequest request;
    request.signed_nfe = note.xml;
    request.chave = note.chave;
    return fiscal::AutorizarNFe(client, request, services_.clock);
  }

  std::unique_ptr<RecordKeeper> Keeper(milliseconds first_retry = milliseconds(100),
                                       const platform::Clock* clock = nullptr) {
    return std::make_unique<RecordKeeper>(clock ? *clock : services_.clock, services_.certificates,
                                          target_,
                                          RecordKeeper::Options{.first_retry = first_retry,
                                                                .longest_retry = first_retry * 4,
                                                                .warn = warnings_.Sink(),
                                                                .notice = notices_.Sink()});
  }

  NoteState StateOf(const Note& note) const { return CurrentNoteState(save_, note.chave); }
  // The state file itself says the note is settled (the record may be written before it).
  bool Settled(const Note& note) const {
    const auto kept = ReadNoteStateFile(save_, note.chave);
    return kept && kept->status != NoteStatus::kContingencyPending &&
           kept->status != NoteStatus::kSentWithoutAnswer;
  }
  // The kept exchanges of an operation, oldest first.
  std::vector<std::filesystem::path> Exchanges(const Note& note, const std::string& operation) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(save_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(note.chave + "-" + operation + "-") && name.ends_with("-env.xml")) {
        found.push_back(entry.path());
      }
    }
    std::ranges::sort(found, {}, [](const auto& p) { return std::filesystem::last_write_time(p); });
    return found;
  }
  std::string Proc(const Note& note) const {
    return fiscal::ReadKeptFile(fiscal::ProcFile(save_, note.chave));
  }
  void ExpectAuthorized(const Note& note, int cStat = 100) {
    SCOPED_TRACE(note.chave);
    const NoteState state = StateOf(note);
    EXPECT_EQ(state.status, cStat == 150 ? NoteStatus::kAuthorizedLate : NoteStatus::kAuthorized);
    EXPECT_EQ(state.cStat, cStat);
    EXPECT_FALSE(state.nProt.empty());
    // The state file itself says so, not only the files beside it.
    const auto kept = ReadNoteStateFile(save_, note.chave);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, state.status);
    // The identical signed note, with its protocol, and the note never kept twice.
    const std::string proc = Proc(note);
    EXPECT_TRUE(proc.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc") ||
                proc.starts_with("<nfeProc"))
        << proc.substr(0, 80);
    EXPECT_NE(proc.find(note.xml), std::string::npos);
    EXPECT_NE(proc.find("<nProt>" + state.nProt + "</nProt>"), std::string::npos);
    EXPECT_EQ(KeptNotes(save_, note.chave), std::vector<std::string>{note.xml});
  }

  static int NextNumber() { return next_number_++; }

  Services services_{system_clock::now()};
  std::filesystem::path save_;
  fiscal::WebServiceTarget target_;
  Operator warnings_, notices_;

  static inline std::unique_ptr<test_support::SimulatorBench> bench_;
  static inline int next_number_ = 4100;
};

// Pending notes wait while no certificate of their issuer is loaded and survive the service's
// stop; after the next start they are found again and sent, the oldest first, each authorized
// with its nfeProc kept beside it and its state updated, with no request from the front end.
TEST_F(RecordKeeperTest, PendingNotesAreSentOldestFirstAfterARestart) {
  // Ahead of now, as the test certificate is not valid before it was made; within the
  // authority's tolerance.
  const auto now = system_clock::now();
  const Note newer = Signed(NextNumber(), now + minutes(2));
  const Note older = Signed(NextNumber(), now + minutes(1));
  // Sent just before the stop, its answer never written: found by its key, not sent again.
  const Note arrived = Signed(NextNumber(), now);
  const auto authorization = AuthorizeElsewhere(arrived);
  Keep(newer);
  Keep(older);
  Keep(arrived);
  {
    auto first_run = Keeper();
    first_run->Start({save_});
    EXPECT_EQ(first_run->Waiting(), 3u);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(first_run->Waiting(), 3u);
  }
  EXPECT_EQ(StateOf(newer).status, NoteStatus::kContingencyPending);
  EXPECT_EQ(StateOf(older).status, NoteStatus::kContingencyPending);
  EXPECT_EQ(warnings_.Count("issued in contingency, not yet authorized, found in"), 3u)
      << warnings_.All();

  LoadCertificate();  // a sale of the issuer brought it
  auto keeper = Keeper();
  // The status line hears each change of the count, the notes to send included.
  std::mutex told_mutex;
  std::vector<size_t> told;
  keeper->OnWaitingChanged([&](size_t waiting) {
    std::lock_guard lock(told_mutex);
    told.push_back(waiting);
  });
  keeper->Start({save_});
  ASSERT_TRUE(Eventually([&] { return keeper->Waiting() == 0; })) << warnings_.All();
  ExpectAuthorized(older);
  ExpectAuthorized(newer);
  EXPECT_LT(std::stoll(StateOf(older).nProt), std::stoll(StateOf(newer).nProt));
  // Sent as signed: the envelope holds the very note kept.
  const auto sent = Exchanges(newer, "NFeAutorizacao4");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(fiscal::ReadKeptFile(sent.front()).find(newer.xml), std::string::npos);
  EXPECT_EQ(notices_.Count("issued in contingency is authorized, protocol"), 3u) << notices_.All();
  // Found at the start, each was asked for by its key before it was sent.
  EXPECT_EQ(Exchanges(newer, "NFeConsultaProtocolo4").size(), 1u);
  ExpectAuthorized(arrived);
  EXPECT_EQ(Proc(arrived), authorization.nfeProc);
  EXPECT_TRUE(Exchanges(arrived, "NFeAutorizacao4").empty());

  // One handed over by a sale while the keeper runs goes the same way.
  const Note later = Signed(NextNumber(), system_clock::now());
  Keep(later);
  keeper->Pending(save_, later.chave);
  ASSERT_TRUE(Eventually([&] { return Settled(later); })) << warnings_.All();
  ExpectAuthorized(later);
  EXPECT_TRUE(Exchanges(later, "NFeConsultaProtocolo4").empty());
  ASSERT_TRUE(Eventually([&] { return keeper->Waiting() == 0; }));
  std::lock_guard lock(told_mutex);
  EXPECT_EQ(told, (std::vector<size_t>{1, 2, 3, 2, 1, 0, 1, 0}));
}

// No sale has brought a certificate: the transmission certificate sends the note when it is
// its issuer's, and one of another issuer is never used for it.
TEST_F(RecordKeeperTest, TheTransmissionCertificateSendsItsIssuersNotesOnly) {
  const Note note = Signed(NextNumber(), system_clock::now());
  Keep(note);
  fiscal::CertificateCache loaded;
  const auto open = [&](const fiscal::testing::CertificateFiles& files) {
    return loaded.Get(files.pfx, files.password, system_clock::now());
  };
  const auto keeper_with = [&](std::shared_ptr<const fiscal::Certificate> transmission) {
    return std::make_unique<RecordKeeper>(
        services_.clock, services_.certificates, target_,
        RecordKeeper::Options{.first_retry = milliseconds(100),
                              .longest_retry = milliseconds(400),
                              .warn = warnings_.Sink(),
                              .notice = notices_.Sink(),
                              .transmission_certificate = [transmission] { return transmission; }});
  };
  {
    auto keeper =
        keeper_with(open(bench_->ca().Issue({.name = "outra", .cnpj = "44555666000199"})));
    keeper->Start({save_});
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(keeper->Waiting(), 1u);
  }
  EXPECT_EQ(StateOf(note).status, NoteStatus::kContingencyPending);
  EXPECT_TRUE(Exchanges(note, "NFeConsultaProtocolo4").empty());

  auto keeper = keeper_with(open(bench_->certificate()));
  keeper->Start({save_});
  ASSERT_TRUE(Eventually([&] { return keeper->Waiting() == 0; })) << warnings_.All();
  ExpectAuthorized(note);
}

// An authority out of service (paralysed, 109, or refusing connections) holds the notes
// back; once it answers again they go with no request. One sent past the deadline is
// authorized late (150) and kept so.
TEST_F(RecordKeeperTest, NotesWaitForTheAuthorityAndGoWhenItAnswersAgain) {
  LoadCertificate();
  for (const char* mode : {"109", "refuse"}) {
    SCOPED_TRACE(mode);
    const Note note = Signed(NextNumber(), system_clock::now());
    Keep(note);
    bench_->simulator().SetService(mode);
    auto keeper = Keeper();
    keeper->Start({save_});
    std::this_thread::sleep_for(milliseconds(600));  // several of the keeper's waits
    EXPECT_EQ(StateOf(note).status, NoteStatus::kContingencyPending);
    EXPECT_EQ(keeper->Waiting(), 1u);
    bench_->simulator().SetService("normal");
    ASSERT_TRUE(Eventually([&] { return Settled(note); })) << warnings_.All();
    ExpectAuthorized(note);
  }
  const Note late = Signed(NextNumber(), system_clock::now());
  Keep(late);
  bench_->simulator().SetFault("late", bench_->certificate());
  auto keeper = Keeper();
  keeper->Pending(save_, late.chave);
  keeper->Start({});
  ASSERT_TRUE(Eventually([&] { return Settled(late); })) << warnings_.All();
  ExpectAuthorized(late, 150);
  EXPECT_EQ(notices_.Count(late.chave + " issued in contingency is authorized late (150)"), 1u)
      << notices_.All();
}

// The note may have reached the authority when no answer came: its key is asked for before
// it is sent again. Dropped after the authority took it: found by the key, never sent twice.
// Timed out before it was processed: not found (217), then sent again once the authority
// answers.
TEST_F(RecordKeeperTest, AfterATimeOutTheKeyIsAskedForBeforeTheNoteGoesAgain) {
  LoadCertificate();
  {
    SCOPED_TRACE("drop");
    const Note note = Signed(NextNumber(), system_clock::now());
    Keep(note);
    bench_->simulator().SetFault("drop", bench_->certificate());
    auto keeper = Keeper();
    keeper->Start({save_});
    keeper->Pending(save_, note.chave);
    ASSERT_TRUE(Eventually([&] { return Settled(note); })) << warnings_.All();
    ExpectAuthorized(note);
    EXPECT_EQ(Exchanges(note, "NFeAutorizacao4").size(), 1u);
    EXPECT_GE(Exchanges(note, "NFeConsultaProtocolo4").size(), 1u);
  }
  {
    SCOPED_TRACE("delay");
    const Note note = Signed(NextNumber(), system_clock::now());
    Keep(note);
    bench_->simulator().SetFault("delay", bench_->certificate());
    // The wall clock names the kept exchanges: the same envelope twice gets two files.
    const platform::SystemClock wall_clock;
    auto keeper = Keeper(milliseconds(1500), &wall_clock);
    keeper->Start({save_});
    keeper->Pending(save_, note.chave);
    ASSERT_TRUE(Eventually([&] { return !Exchanges(note, "NFeAutorizacao4").empty(); }));
    bench_->simulator().SetFault("none", bench_->certificate());
    ASSERT_TRUE(Eventually([&] { return Settled(note); })) << warnings_.All();
    ExpectAuthorized(note);
    const auto sent = Exchanges(note, "NFeAutorizacao4");
    const auto asked = Exchanges(note, "NFeConsultaProtocolo4");
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_GE(asked.size(), 1u);
    // Asked for between the two sends.
    EXPECT_TRUE(std::ranges::any_of(asked, [&](const auto& query) {
      const auto at = std::filesystem::last_write_time(query);
      return std::filesystem::last_write_time(sent[0]) < at &&
             at < std::filesystem::last_write_time(sent[1]);
    }));
  }
}

// The authority holds the note already (204): its protocol is fetched by the key and joined
// to the kept note. Its number holds another key (539, the sale went out in normal emission
// too): the pending note is refused for the operator, and the note of that key, kept here
// without its answer, gets its protocol.
TEST_F(RecordKeeperTest, DuplicatesFetchTheProtocolByKey) {
  LoadCertificate();
  const Note duplicate = Signed(NextNumber(), system_clock::now());
  const auto authorized = AuthorizeElsewhere(duplicate);
  Keep(duplicate);

  const int nro = NextNumber();
  const Note normal = Signed(nro, system_clock::now());
  const Note contingency = Signed(nro, system_clock::now(), true);
  ASSERT_NE(normal.chave, contingency.chave);
  const auto normal_authorization = AuthorizeElsewhere(normal);
  fiscal::SaveFolder(save_, services_.clock).KeepNew(normal.chave, "-nfe.xml", normal.xml);
  Keep(contingency);

  auto keeper = Keeper();
  keeper->Pending(save_, duplicate.chave);
  keeper->Pending(save_, contingency.chave);
  keeper->Start({});
  ASSERT_TRUE(Eventually([&] { return keeper->Waiting() == 0; })) << warnings_.All();

  ExpectAuthorized(duplicate);
  EXPECT_EQ(Proc(duplicate), authorized.nfeProc);

  const NoteState refused = StateOf(contingency);
  EXPECT_EQ(refused.status, NoteStatus::kRejected);
  EXPECT_EQ(refused.cStat, 539);
  EXPECT_NE(refused.xMotivo.find(normal.chave), std::string::npos) << refused.xMotivo;
  EXPECT_EQ(warnings_.Count(contingency.chave + " issued in contingency in " + save_.string() +
                            " was refused by the authority: 539"),
            1u)
      << warnings_.All();
  EXPECT_EQ(Proc(normal), normal_authorization.nfeProc);
  EXPECT_EQ(StateOf(normal).status, NoteStatus::kAuthorized);
}

// A note the authority refuses (its emission after its receipt, 703) keeps the code and
// reason in its state, warns the operator, and is never sent again: not by this run, not
// after a restart.
TEST_F(RecordKeeperTest, ARefusedNoteIsKeptWarnedAndNotSentAgain) {
  LoadCertificate();
  const Note note = Signed(NextNumber(), system_clock::now() + minutes(10));
  Keep(note);
  auto keeper = Keeper();
  keeper->Start({save_});
  ASSERT_TRUE(Eventually([&] { return Settled(note); })) << warnings_.All();
  const NoteState state = StateOf(note);
  EXPECT_EQ(state.status, NoteStatus::kRejected);
  EXPECT_EQ(state.cStat, 703);
  EXPECT_FALSE(state.xMotivo.empty());
  EXPECT_EQ(warnings_.Count(note.chave + " issued in contingency in " + save_.string() +
                            " was refused by the authority: 703 " + state.xMotivo),
            1u)
      << warnings_.All();
  EXPECT_FALSE(std::filesystem::exists(fiscal::ProcFile(save_, note.chave)));

  std::this_thread::sleep_for(milliseconds(500));  // several of the keeper's waits
  keeper = Keeper();
  keeper->Start({save_});
  EXPECT_EQ(keeper->Waiting(), 0u);
  keeper.reset();
  EXPECT_EQ(Exchanges(note, "NFeAutorizacao4").size(), 1u);
}

// Sent in normal emission without an answer: the key settles it, authorized with its record
// kept, or not received (217) so that the sale may go again.
TEST_F(RecordKeeperTest, NotesSentWithoutAnswerAreSettledByTheirKey) {
  LoadCertificate();
  const Note arrived = Signed(NextNumber(), system_clock::now());
  const auto authorization = AuthorizeElsewhere(arrived);
  Keep(arrived, NoteStatus::kSentWithoutAnswer);
  const Note lost = Signed(NextNumber(), system_clock::now());
  Keep(lost, NoteStatus::kSentWithoutAnswer);

  auto keeper = Keeper();
  keeper->Start({save_});
  ASSERT_TRUE(Eventually([&] { return keeper->Waiting() == 0; })) << warnings_.All();
  ExpectAuthorized(arrived);
  EXPECT_EQ(Proc(arrived), authorization.nfeProc);
  const NoteState not_received = StateOf(lost);
  EXPECT_EQ(not_received.status, NoteStatus::kIssued);
  EXPECT_EQ(not_received.cStat, 217);
  EXPECT_TRUE(Exchanges(lost, "NFeAutorizacao4").empty());
}

// Warned once at half of the deadline, once at 90 % and once past it, whatever the authority
// does meanwhile; nothing before half. Each state's deadline may be set apart.
TEST_F(RecordKeeperTest, TheOperatorIsWarnedAsTheDeadlineRunsOut) {
  // The keeper's clock runs a day ahead: the notes are signed between now and then, as the
  // test certificate is not valid before now.
  const auto now = system_clock::now();
  const platform::FixedClock later(now + hours(25) + minutes(1));
  struct Case {
    hours age;
    std::string warning;
  };
  const Case cases[] = {{hours(11), ""},
                        {hours(13), "half of its deadline, 24 h from its emission, has passed"},
                        {hours(22), "90 % of its deadline, 24 h from its emission, has passed"},
                        {hours(25),
                         "its deadline, 24 h from its emission, has passed: it is still sent, "
                         "to be authorized late (150)"}};
  std::vector<Note> notes;
  for (const auto& c : cases) {
    notes.push_back(Signed(NextNumber(), later.Now() - c.age));
    Keep(notes.back());
  }
  // No certificate: nothing can be sent, and the warnings come all the same.
  auto keeper = Keeper(milliseconds(100), &later);
  keeper->Start({save_});
  ASSERT_TRUE(Eventually([&] { return warnings_.Count("is not yet authorized and") >= 3; }))
      << warnings_.All();
  std::this_thread::sleep_for(milliseconds(300));
  for (size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE(cases[i].age.count());
    const std::string about = notes[i].chave + " issued in contingency in " + save_.string() +
                              " is not yet authorized and ";
    EXPECT_EQ(warnings_.Count(about), cases[i].warning.empty() ? 0u : 1u) << warnings_.All();
    if (!cases[i].warning.empty()) {
      EXPECT_EQ(warnings_.Count(about + cases[i].warning), 1u) << warnings_.All();
    }
  }
}

// Stopping the service ends an exchange in flight at once (here one the authority would hold
// for 20 s), and the note stays pending for the next start.
TEST_F(RecordKeeperTest, StoppingEndsAnExchangeInFlight) {
  fiscal::testing::SimulatorProcess slow(bench_->ca(), kSchemas,
                                         {"--fault", "delay", "--delay-ms", "20000"});
  target_.base_url = slow.Url();
  target_.exchange_timeout = std::chrono::seconds(60);
  LoadCertificate();
  const Note note = Signed(NextNumber(), system_clock::now());
  Keep(note);
  auto keeper = Keeper();
  keeper->Pending(save_, note.chave);
  keeper->Start({});
  std::this_thread::sleep_for(milliseconds(500));
  const auto stopping = std::chrono::steady_clock::now();
  keeper.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
  EXPECT_EQ(StateOf(note).status, NoteStatus::kContingencyPending);
}

TEST(ContingencyDeadlines, EveryStateAndOneStateFromTheEnvironment) {
  setenv("ZANDOVA_PRAZO_CONTINGENCIA_HORAS", "48", 1);
  setenv("ZANDOVA_PRAZO_CONTINGENCIA_HORAS_SP", "168", 1);
  const auto deadlines = ContingencyDeadlines::FromEnvironment();
  EXPECT_EQ(deadlines.For("RS"), hours(48));
  EXPECT_EQ(deadlines.For("SP"), hours(168));
  for (const char* wrong : {"0", "24h", "-1", "721", "99999999999"}) {
    SCOPED_TRACE(wrong);
    setenv("ZANDOVA_PRAZO_CONTINGENCIA_HORAS_SP", wrong, 1);
    EXPECT_THROW(ContingencyDeadlines::FromEnvironment(), platform::UserError);
  }
  unsetenv("ZANDOVA_PRAZO_CONTINGENCIA_HORAS");
  unsetenv("ZANDOVA_PRAZO_CONTINGENCIA_HORAS_SP");
  EXPECT_EQ(ContingencyDeadlines::FromEnvironment().For("SP"), hours(24));
}

}  // namespace
}  // namespace nfce::testing
