// Voiding ranges of numbers through the component against the simulator, over real mutual TLS:
// what is voided, what is refused with which code, and what is kept in the save folder.
#include "fiscal/component/numbering_void.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "fiscal/signing/signature.h"
#include "fiscal/webservice/webservice_messages.h"
#include "platform/user_error.h"
#include "test_support/certificate_bench.h"
#include "test_support/certificate_fixture.h"
#include "test_support/webservice_fixture.h"

namespace fiscal {
namespace {

const std::filesystem::path kSchemas =
    std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../../data/schemas";

int ThisYear() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return utc.tm_year % 100;
}

class NumberingVoidTest : public ::testing::Test {
 protected:
  // The certificate bench and a simulator of the suite's own: the authority is restarted on
  // its state folder (kept in the bench's folder), which SimulatorBench's simulator is not.
  static void SetUpTestSuite() {
    bench_ = std::make_unique<test_support::CertificateBench>();
    client_files_ = bench_->ca().Issue({.name = "cliente"});
    other_files_ = bench_->ca().Issue({.name = "outro", .cnpj = "99888777000166"});
    const auto now = std::chrono::system_clock::now();
    client_ = Certificate::Load(client_files_.pfx, client_files_.password, now);
    other_ = Certificate::Load(other_files_.pfx, other_files_.password, now);
    StartSimulator();
  }
  static void TearDownTestSuite() {
    sim_.reset();
    bench_.reset();
  }
  static void StartSimulator() {
    sim_.reset();
    sim_ = std::make_unique<testing::SimulatorProcess>(
        bench_->ca(), kSchemas,
        std::vector<std::string>{"--ambiente", "2", "--state",
                                 (bench_->folder() / "state").string()});
  }

  static WebServiceTarget Target() {
    WebServiceTarget target;
    target.uf = "SP";
    target.ambiente = TaxEnvironment::taHomologacao;
    target.base_url = sim_->Url("/");
    target.extra_ca_file = bench_->ca().CertPem();
    return target;
  }

  static VoidRequest Range(long long first, long long last) {
    return {.cUF = "35",
            .tpAmb = 2,
            .ano = ThisYear(),
            .CNPJ = "11222333000181",
            .mod = "65",
            .serie = 1,
            .nNFIni = first,
            .nNFFin = last,
            .xJust = "Numeros pulados por falha do sistema"};
  }

  VoidOutcome Void(const VoidRequest& range, const std::filesystem::path& folder = {}) {
    const WebServiceClient client(*client_, Target());
    return InutilizarNFe(client, *client_, schemas_, {range, kSchemas, folder}, clock_);
  }

  // A signed request sent as it is, past our own checks.
  WebServiceAnswer Send(const std::string& inutNFe, const Certificate& certificate) {
    const WebServiceClient client(certificate, Target());
    return client.Inutilizacao(SignElement(inutNFe, "infInut", certificate));
  }

  static inline std::unique_ptr<test_support::CertificateBench> bench_;
  static inline testing::CertificateFiles client_files_, other_files_;
  static inline std::shared_ptr<const Certificate> client_, other_;
  static inline std::unique_ptr<testing::SimulatorProcess> sim_;
  SchemaCache schemas_;
  platform::SystemClock clock_;
};

TEST_F(NumberingVoidTest, VoidsARangeOnceKeepsItsRecordAndNoNoteTakesItsNumbers) {
  const auto folder = testing::MakeTempFolder("inut-save");
  const VoidRequest range = Range(2001, 2003);
  const VoidOutcome voided = Void(range, folder);
  EXPECT_EQ(voided.answer.exchange.operation, "NFeInutilizacao4");
  EXPECT_NE(voided.answer.exchange.envelope.find(
                "<nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeInutilizacao4\">"
                "<inutNFe "),
            std::string::npos);
  ASSERT_EQ(voided.answer.cStat, kRangeVoided) << voided.answer.xMotivo;
  EXPECT_EQ(voided.answer.xMotivo, "Inutilização de número homologado");
  EXPECT_EQ(voided.answer.nProt.size(), 15u);
  EXPECT_EQ(schemas_.Validate(kSchemas, "retInutNFe_v4.00.xsd", voided.answer.message),
            std::vector<std::string>{});
  EXPECT_EQ(schemas_.Validate(kSchemas, "procInutNFe_v4.00.xsd", voided.procInutNFe),
            std::vector<std::string>{});
  // The signed request, the exchange and the record, under the range's own name.
  const std::string prefix = VoidFilePrefix(range);
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.substr(0, 42), prefix + "-") << name;
    kept.push_back(name.substr(42));
  }
  ASSERT_EQ(kept.size(), 4u);
  auto kept_once = [&](const std::string& start, const std::string& end) {
    return std::ranges::count_if(kept, [&](const std::string& name) {
             return name.starts_with(start) && name.ends_with(end);
           }) == 1;
  };
  EXPECT_TRUE(kept_once("NFeInutilizacao4-", "-env.xml"));
  EXPECT_TRUE(kept_once("NFeInutilizacao4-", "-ret.xml"));
  EXPECT_TRUE(kept_once("2", "-inutNFe.xml"));
  EXPECT_TRUE(kept_once("2", "-procInutNFe.xml"));
  std::filesystem::path record;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().string().ends_with("-procInutNFe.xml")) record = entry.path();
  }
  EXPECT_EQ(testing::ReadTestText(record), voided.procInutNFe);

  // Once voided, the same range, one overlapping it, and a note of its numbers are refused;
  // the same after the authority restarted on its state.
  for (int restarted = 0; restarted < 2; ++restarted) {
    SCOPED_TRACE(restarted);
    if (restarted) StartSimulator();
    EXPECT_EQ(Void(range).answer.cStat, 563);
    const auto overlapping = Void(Range(2003, 2004)).answer;
    EXPECT_EQ(overlapping.cStat, 256) << overlapping.xMotivo;
    EXPECT_TRUE(overlapping.nProt.empty());
    const std::string note = SignElement(testing::TestNote(2002), "infNFe", *client_);
    const auto sent = WebServiceClient(*client_, Target()).Autorizacao(EnviNFeMessage(note, "1"));
    ASSERT_TRUE(sent.protocol);
    EXPECT_EQ(sent.protocol->cStat, 206) << sent.protocol->xMotivo;
  }
  std::filesystem::remove_all(folder);
}

TEST_F(NumberingVoidTest, TheVoidingServiceAnswersEachRuleWithItsCode) {
  const std::string note = SignElement(testing::TestNote(2101), "infNFe", *client_);
  const auto authorized =
      WebServiceClient(*client_, Target()).Autorizacao(EnviNFeMessage(note, "1"));
  ASSERT_TRUE(authorized.protocol);
  ASSERT_EQ(authorized.protocol->cStat, 100);
  auto with = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string request = InutNFeXml(Range(2150, 2160));
  VoidRequest old_year = Range(2150, 2160);
  old_year.ano = 5;
  VoidRequest next_year = Range(2150, 2160);
  next_year.ano = ThisYear() + 1;
  VoidRequest reversed = Range(2160, 2150);
  const std::string tampered =
      with(SignElement(request, "infInut", *client_), "<nNFFin>2160<", "<nNFFin>2161<");
  const struct {
    const char* name;
    std::string inutNFe;
    const Certificate& signer;
    int cStat;
    bool sign = true;
  } cases[] = {
      {"schema: reason too short", with(request, "Numeros pulados por falha do sistema", "curto"),
       *client_, 215},
      {"signature does not match", tampered, *client_, 297, false},
      {"signer of another CNPJ base", request, *other_, 213},
      {"another environment", with(request, "<tpAmb>2<", "<tpAmb>1<"), *client_, 252},
      {"Id not the fields'", with(request, "<nNFIni>2150<", "<nNFIni>2151<"), *client_, 502},
      {"a year to come", InutNFeXml(next_year), *client_, 453},
      {"before 2006", InutNFeXml(old_year), *client_, 454},
      {"first above the last", InutNFeXml(reversed), *client_, 224},
      {"an authorized number inside", InutNFeXml(Range(2100, 2102)), *client_, 241},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WebServiceClient client(c.signer, Target());
    const auto answer =
        client.Inutilizacao(c.sign ? SignElement(c.inutNFe, "infInut", c.signer) : c.inutNFe);
    EXPECT_EQ(answer.cStat, c.cStat) << answer.xMotivo;
    EXPECT_TRUE(answer.nProt.empty());
  }
  // Our own checks refuse before anything goes out.
  EXPECT_THROW(Void(reversed), platform::UserError);
  const WebServiceClient other_client(*other_, Target());
  EXPECT_THROW(
      InutilizarNFe(other_client, *other_, schemas_, {Range(2150, 2160), kSchemas, {}}, clock_),
      platform::UserError);
}

}  // namespace
}  // namespace fiscal
