// Faults around an NFC-e sale, against the running service: a tax authority that never takes
// the connection, and a save folder that cannot be written or is full. The sale is answered
// in time with what happened, and a note is never answered as kept when it was not.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <regex>
#include <thread>

#include "json/json.h"
#include "test_support/authority_bench.h"
#include "test_support/certificate_fixture.h"
#include "test_support/notify_listener.h"
#include "test_support/sample_edit.h"
#include "test_support/service_process.h"
#include "test_support/storage_faults.h"
#include "test_support/temp_dir.h"
#include "test_support/webservice_fixture.h"

namespace service {
namespace {

using test_support::Replaced;

const std::filesystem::path kSource = test_support::AuthorityBench::Source();

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A TCP port whose backlog is full and never accepted from: a connection to it neither
// succeeds nor is refused, as with an authority's address that drops every packet.
class Blackhole {
 public:
  Blackhole() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 0);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // These take the only places in the queue; later connection attempts go unanswered.
    for (int i = 0; i < 4; ++i) {
      fillers_[i] = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(fillers_[i], reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  ~Blackhole() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  Blackhole(const Blackhole&) = delete;
  Blackhole& operator=(const Blackhole&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int fillers_[4] = {-1, -1, -1, -1};
  int port_ = 0;
};

class FiscalFaultDrill : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bench_ = std::make_unique<test_support::AuthorityBench>(); }
  static void TearDownTestSuite() { bench_.reset(); }

  // The service with its own home, sending notes to `authority`; set up as a shop's box is
  // (Brazilian regional settings, this machine only), so that its only warnings are the drill's.
  // With `notify`, it tells that socket what systemd would be told.
  static std::unique_ptr<test_support::ServiceProcess> Start(
      const std::filesystem::path& home, const std::string& authority,
      const std::filesystem::path& notify = {}) {
    std::filesystem::create_directories(home);
    return std::make_unique<test_support::ServiceProcess>(
        home, "LC_ALL= LANG=pt_BR.UTF-8 ZANDOVA_BIND=127.0.0.1 " + bench_->OnlineProbe() + " " +
                  bench_->AuthorityEnvironment(authority) +
                  (notify.empty() ? "" : " NOTIFY_SOCKET=" + notify.string()));
  }

  // The sample sale with this run's certificate and a number of its own, not printed.
  static std::string Sale(int nro) {
    std::string sale = test_support::ReadWholeFile(kSource / "examples/venda.json");
    sale =
        Replaced(sale, "/opt/zandova/certificados/empresa.pfx", bench_->certificate().pfx.string());
    sale = Replaced(sale, R"("nroNfce": \d+)", "\"nroNfce\": " + std::to_string(nro));
    return Replaced(sale, R"("imprimir": true)", "\"imprimir\": false");
  }
  // The simulator keeps the numbers it authorized, across runs too.
  static int NextNumber() { return next_number_++; }

  static httplib::Result Post(int port, const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);  // a hang guard only
    return client.Post("/pedido/nfce", body, "application/json");
  }

  // The files of the save folder that hold the note numbered `nro`, by their name's ending.
  static std::vector<std::string> KeptFiles(const std::filesystem::path& home, int nro) {
    std::vector<std::string> endings;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home / "nfce", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".")) continue;
      const std::string text = test_support::ReadWholeFile(entry.path());
      if (text.find("<nNF>" + std::to_string(nro) + "</nNF>") == std::string::npos) continue;
      endings.push_back(name.substr(name.rfind('-')));
    }
    std::sort(endings.begin(), endings.end());
    return endings;
  }

  static inline std::unique_ptr<test_support::AuthorityBench> bench_;
  static inline int next_number_ = 1000 + static_cast<int>(std::random_device()() % 900'000'000);
};

// The connection to the authority times out: the front end hears so within its own patience,
// the signed note stays in the save folder, never sent, and systemd's status line shows the
// authority's failure.
TEST_F(FiscalFaultDrill, AnAuthorityThatNeverTakesTheConnectionTimesOutAndTheNoteIsKept) {
  const Blackhole authority;
  const auto home = bench_->folder() / "blackhole";
  std::filesystem::create_directories(home);
  const test_support::NotifyListener systemd((home / "notify").string());
  ASSERT_TRUE(systemd.bound());
  auto zandova =
      Start(home, "https://127.0.0.1:" + std::to_string(authority.port()), home / "notify");
  ASSERT_NE(zandova->port(), 0);
  const int nro = NextNumber();
  const auto result = Post(zandova->port(), Sale(nro));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 500);
  EXPECT_TRUE(result->body.starts_with(
      "{\"erro\":\"Falha na comunicacao com a SEFAZ (NFeAutorizacao4): tempo esgotado"))
      << result->body;
  // The note and the envelope that never went out; no answer, no nfeProc.
  EXPECT_EQ(KeptFiles(home, nro), (std::vector<std::string>{"-env.xml", "-nfe.xml"}));
  const std::string status = systemd.Until("last authority error");
  EXPECT_TRUE(std::regex_search(
      status, std::regex("^STATUS=listening on 127\\.0\\.0\\.1:[0-9]+; 0 notes waiting; last "
                         "authority error [0-9-]{10} [0-9:]{8}, sale: Falha na comunicacao com a "
                         "SEFAZ \\(NFeAutorizacao4\\): tempo esgotado")))
      << status;
}

// A kill in the middle of a write leaves its temporary file: the service removes it when it
// starts again, and nothing else of the folder.
TEST_F(FiscalFaultDrill, TemporaryFilesOfAnInterruptedWriteGoAtStart) {
  const auto home = bench_->folder() / "interrupted";
  const auto save = home / "nfce";
  std::filesystem::create_directories(save);
  const std::string key = "35260711222333000181650010000012341839204612";
  const std::string kept = key + "-20260715123456-nfe.xml";
  std::ofstream(save / kept) << "<NFe/>";
  std::ofstream(save / ("." + key + "-procNFe.xml.Xy12Zw")) << "<nfeProc";
  std::ofstream(save / ("." + key + "-nfe.xml.a1B2c3")) << "<NFe/>";
  auto zandova = Start(home, bench_->simulator().Url());
  ASSERT_NE(zandova->port(), 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(save)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{kept});
  EXPECT_EQ(zandova->Stop(), 0);
  EXPECT_NE(test_support::ReadWholeFile(home / "service-out.txt")
                .find("warning: NFC-e save folder " + save.string() +
                      ": 2 temporary file(s) of interrupted writes removed\n"),
            std::string::npos);
}

// A save folder that takes nothing, then one on a full disk: the note cannot be kept before it
// goes out, so it is not sent and the sale fails saying why; the operator is warned once per
// condition, however many sales hit it; and sales go through again once the folder takes files.
TEST_F(FiscalFaultDrill, ASaveFolderThatCannotBeWrittenFailsTheSaleAndWarnsOnce) {
  const auto home = bench_->folder() / "save";
  const auto save = home / "nfce";
  auto zandova = Start(home, bench_->simulator().Url());
  ASSERT_NE(zandova->port(), 0);
  auto sale_after_fault = [&](const std::string& reason, auto& fault) {
    ASSERT_TRUE(fault.ok()) << "this machine cannot make the fault";
    for (int i = 0; i < 2; ++i) {
      const int nro = NextNumber();
      const auto result = Post(zandova->port(), Sale(nro));
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, 500);
      // The file by the note's key; the machine's folders are no business of the front end.
      EXPECT_TRUE(std::regex_match(
          result->body,
          std::regex(R"(\{"erro":"Nao foi possivel gravar \d{44}-nfe\.xml: )" + reason + R"("\})")))
          << result->body;
      // Nothing half-written stays behind.
      for (const auto& entry : std::filesystem::directory_iterator(save)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
      }
    }
  };
  {
    SCOPED_TRACE("immutable folder");
    const test_support::ImmutableFolder fault(save);
    sale_after_fault("Operation not permitted", fault);
  }
  const int nro = NextNumber();
  const auto result = Post(zandova->port(), Sale(nro));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200) << result->body;
  EXPECT_EQ(KeptFiles(home, nro),
            (std::vector<std::string>{"-env.xml", "-nfe.xml", "-procNFe.xml"}));
  {
    SCOPED_TRACE("full disk");
    const test_support::FullFolder fault(save);
    sale_after_fault("No space left on device", fault);
  }
  EXPECT_EQ(zandova->Stop(), 0);
  const std::string output = test_support::ReadWholeFile(home / "service-out.txt");
  // The operator's warning names the folder and the file in full.
  EXPECT_EQ(Count(output, "warning: NFC-e save folder not written in " + save.string() +
                              ": Operation not permitted (" + save.string() + "/"),
            1u)
      << output;
  EXPECT_EQ(Count(output, "warning: NFC-e save folder not written in " + save.string() +
                              ": No space left on device (" + save.string() + "/"),
            1u)
      << output;
  EXPECT_EQ(Count(output, "warning:"), 2u) << output;
}

// Waits up to `seconds` for `done`, checking every 10 ms.
bool Eventually(const std::function<bool()>& done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string WithoutLineBreaks(std::string text) {
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

// An authority that queues every lot for three seconds: time to spoil the save folder after
// the note is kept and before the answer's record is written.
class RecordDrill : public FiscalFaultDrill {
 protected:
  static void SetUpTestSuite() {
    FiscalFaultDrill::SetUpTestSuite();
    queued_ = std::make_unique<fiscal::testing::SimulatorProcess>(
        bench_->ca(), kSource / "data/schemas",
        std::vector<std::string>{"--fault", "queued", "--t-med", "3", "--pending-polls", "0"});
  }
  static void TearDownTestSuite() {
    queued_.reset();
    FiscalFaultDrill::TearDownTestSuite();
  }

  struct Answered {
    int status = 0;
    std::string chave, xml;
  };
  // Posts a sale and, once its signed note is in the save folder, makes `Fault` of the folder
  // until the sale is answered; the fault ends when the returned object goes.
  template <typename Fault>
  static std::pair<Answered, std::unique_ptr<Fault>> SaleUnder(int port,
                                                               const std::filesystem::path& home,
                                                               int nro) {
    auto answer = std::async(std::launch::async, [=] { return Post(port, Sale(nro)); });
    // Kept, and its write finished (its temporary name gone): a file system mounted over the
    // folder in between would hide the temporary file from the write's own clean-up.
    const bool kept = Eventually(
        [&] {
          const auto files = KeptFiles(home, nro);
          if (std::ranges::find(files, "-nfe.xml") == files.end()) return false;
          for (const auto& entry : std::filesystem::directory_iterator(home / "nfce")) {
            if (entry.path().filename().string().ends_with(".xml") ||
                !entry.path().filename().string().starts_with(".")) {
              continue;
            }
            return false;
          }
          return true;
        },
        20);
    auto fault = std::make_unique<Fault>(home / "nfce");
    EXPECT_TRUE(kept) << "the note was never kept";
    const auto result = answer.get();
    Answered answered;
    if (!result) return {answered, std::move(fault)};
    answered.status = result->status;
    const auto body = json::ParseJSONValue(result->body);
    if (answered.status != 200 || !body) {
      ADD_FAILURE() << result->body;
      return {answered, std::move(fault)};
    }
    answered.chave = json::GetValue<std::string>(*body, "chave");
    answered.xml = json::GetValue<std::string>(*body, "xml");
    return {answered, std::move(fault)};
  }

  static std::string StateOf(const std::filesystem::path& home, const std::string& chave) {
    return test_support::ReadWholeFile(home / "nfce" / (chave + "-state.json"));
  }
  static void ExpectNoTemporaryFile(const std::filesystem::path& save) {
    for (const auto& entry : std::filesystem::directory_iterator(save)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
  }

  static inline std::unique_ptr<fiscal::testing::SimulatorProcess> queued_;
};

// The note is authorized, but the folder takes nothing more (immutable, or a full disk): the
// sale is answered 200 with the authorized XML as ever, the operator is warned once, and the
// service writes the nfeProc and the exchanges itself once the folder takes files again, with
// no request from the front end.
TEST_F(RecordDrill, AnAuthorizedNoteWhoseRecordTheFolderRefusedIsWrittenLaterByTheService) {
  auto run = [&](const std::string& name, auto fault_type) {
    using Fault = typename decltype(fault_type)::type;
    SCOPED_TRACE(name);
    const auto home = bench_->folder() / ("record-" + name);
    const auto save = home / "nfce";
    std::filesystem::create_directories(home);
    const test_support::NotifyListener systemd((home / "notify").string());
    ASSERT_TRUE(systemd.bound());
    auto zandova = Start(home, queued_->Url(), home / "notify");
    ASSERT_NE(zandova->port(), 0);
    const int nro = NextNumber();
    Answered answered;
    {
      auto [sale, fault] = SaleUnder<Fault>(zandova->port(), home, nro);
      ASSERT_TRUE(fault->ok()) << "this machine cannot make the fault";
      answered = sale;
      ASSERT_EQ(answered.status, 200);
      // Nothing written meanwhile, whatever the keeper tried.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_FALSE(std::filesystem::exists(save / (answered.chave + "-procNFe.xml")));
    }
    const auto proc = save / (answered.chave + "-procNFe.xml");
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(proc); }, 30))
        << "the record was never written";
    EXPECT_EQ(WithoutLineBreaks(test_support::ReadWholeFile(proc)), answered.xml);
    // systemd's status line counted the note while its record waited, and no longer does.
    EXPECT_NE(systemd.Until("; 1 note waiting"), "");
    EXPECT_NE(systemd.Until("; 0 notes waiting"), "");
    ASSERT_TRUE(Eventually(
        [&] { return StateOf(home, answered.chave).find("kept") != std::string::npos; }, 10));
    const auto state = json::ParseJSONValue(StateOf(home, answered.chave));
    ASSERT_TRUE(state);
    EXPECT_EQ(json::GetValue<std::string>(*state, "status"), "authorized");
    EXPECT_EQ(json::GetValue<std::string>(*state, "record"), "kept");
    EXPECT_EQ(json::GetValue<int32_t>(*state, "cStat"), 100);
    // The answer of the poll that authorized it is kept too.
    const auto files = KeptFiles(home, nro);
    EXPECT_NE(std::ranges::find(files, "-procNFe.xml"), files.end());
    bool poll_answer_kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(save)) {
      const std::string file = entry.path().filename().string();
      if (file.starts_with(answered.chave + "-NFeRetAutorizacao4-") && file.ends_with("-ret.xml"))
        poll_answer_kept = true;
    }
    EXPECT_TRUE(poll_answer_kept);
    ExpectNoTemporaryFile(save);
    EXPECT_EQ(zandova->Stop(), 0);
    const std::string output = test_support::ReadWholeFile(home / "service-out.txt");
    EXPECT_EQ(Count(output, "warning: NFC-e " + answered.chave +
                                " authorized, but its record was not written in " + save.string()),
              1u)
        << output;
    EXPECT_EQ(Count(output, "notice: NFC-e " + answered.chave + ": record written in "), 1u)
        << output;
  };
  run("immutable", std::type_identity<test_support::ImmutableFolder>{});
  run("full", std::type_identity<test_support::FullFolder>{});
}

// The service stops before the folder takes files again: the state could not be written, but
// the signed note is found again at the next start, and the record is asked of the authority
// by the key once a sale of the same issuer has brought the certificate.
TEST_F(RecordDrill, ARecordStillMissingAtStopIsWrittenAfterTheNextStart) {
  const auto home = bench_->folder() / "record-restart";
  const auto save = home / "nfce";
  auto zandova = Start(home, queued_->Url());
  ASSERT_NE(zandova->port(), 0);
  const int nro = NextNumber();
  Answered answered;
  {
    auto [sale, fault] = SaleUnder<test_support::ImmutableFolder>(zandova->port(), home, nro);
    ASSERT_TRUE(fault->ok()) << "this machine cannot make the fault";
    answered = sale;
    ASSERT_EQ(answered.status, 200);
    EXPECT_EQ(zandova->Stop(), 0);
  }
  const auto proc = save / (answered.chave + "-procNFe.xml");
  EXPECT_FALSE(std::filesystem::exists(proc));
  // The first run's output goes aside, so that its port is not taken for the new one's.
  std::filesystem::rename(home / "service-out.txt", home / "service-out-first.txt");
  zandova = Start(home, queued_->Url());
  ASSERT_NE(zandova->port(), 0);
  const auto next = Post(zandova->port(), Sale(NextNumber()));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200) << next->body;
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(proc); }, 30))
      << "the record was never written";
  EXPECT_EQ(WithoutLineBreaks(test_support::ReadWholeFile(proc)), answered.xml);
  ExpectNoTemporaryFile(save);
}

// A note issued in contingency and still pending when the service stopped is found at the next
// start and sent by the service itself, once a sale of the same issuer has brought the
// certificate: authorized with no request about it, its nfeProc kept beside it, its state
// updated, and the operator told.
TEST_F(FiscalFaultDrill, APendingNoteFoundAtStartIsSentByTheService) {
  const auto home = bench_->folder() / "pending";
  const auto save = home / "nfce";
  std::filesystem::create_directories(save);
  // Signed as a sale's note is, by the service's own dry run.
  const auto sale_file = home / "venda.json";
  std::ofstream(sale_file) << Sale(NextNumber());
  std::string xml;
  ASSERT_EQ(
      fiscal::testing::RunProgram(
          {test_support::ServiceProcess::Executable(), "--nfce-xml", sale_file.string()}, &xml),
      0)
      << xml;
  xml = WithoutLineBreaks(xml);
  std::smatch key;
  ASSERT_TRUE(std::regex_search(xml, key, std::regex("Id=\"NFe([0-9]{44})\"")));
  const std::string chave = key[1];
  std::ofstream(save / (chave + "-20261214120000-nfe.xml"), std::ios::binary) << xml;
  std::ofstream(save / (chave + "-state.json"))
      << "{\"chave\":\"" << chave
      << "\",\"status\":\"contingency_pending\",\"record\":\"kept\",\"cStat\":0}";

  auto zandova = Start(home, bench_->simulator().Url());
  ASSERT_NE(zandova->port(), 0);
  const auto sale = Post(zandova->port(), Sale(NextNumber()));
  ASSERT_TRUE(sale);
  EXPECT_EQ(sale->status, 200) << sale->body;
  const auto state = [&] {
    return json::ParseJSONValue(test_support::ReadWholeFile(save / (chave + "-state.json")));
  };
  ASSERT_TRUE(Eventually(
      [&] {
        const auto now = state();
        return now && json::GetValue<std::string>(*now, "status") == "authorized";
      },
      30))
      << test_support::ReadWholeFile(save / (chave + "-state.json"));
  EXPECT_EQ(json::GetValue<int32_t>(*state(), "cStat"), 100);
  const std::string proc = test_support::ReadWholeFile(save / (chave + "-procNFe.xml"));
  EXPECT_NE(proc.find(xml), std::string::npos);
  EXPECT_NE(proc.find("<cStat>100</cStat>"), std::string::npos);
  EXPECT_EQ(zandova->Stop(), 0);
  const std::string output = test_support::ReadWholeFile(home / "service-out.txt");
  EXPECT_EQ(
      Count(output, "warning: NFC-e " + chave +
                        " issued in contingency, not yet authorized, found in " + save.string()),
      1u)
      << output;
  EXPECT_EQ(Count(output, "notice: NFC-e " + chave + " issued in contingency is authorized"), 1u)
      << output;
}

}  // namespace
}  // namespace service
