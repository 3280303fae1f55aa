// What the simulated authority does around offline contingency: going out of service and back,
// the contingency fields, the offline QR code, late and duplicate notes; over real mutual TLS,
// and the QR code check alone against the standard's published vectors.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fiscal/document/issuer_time.h"
#include "fiscal/signing/schema_validation.h"
#include "fiscal/signing/signature.h"
#include "fiscal/webservice/webservice.h"
#include "fiscal/webservice/webservice_messages.h"
#include "fiscal/xml/xml_doc.h"
#include "qr_code_check.h"
#include "test_support/between.h"
#include "test_support/certificate_fixture.h"
#include "test_support/simulator_bench.h"
#include "test_support/webservice_fixture.h"

namespace fiscal {
namespace {

using std::chrono::days;
using std::chrono::minutes;
using std::chrono::seconds;
using test_support::Between;
using testing::KeyOfNote;
using testing::TestNote;

const std::filesystem::path kSchemas =
    std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../../data/schemas";

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("not in the note: " + from);
  text.replace(at, from.size(), to);
}

void ReplaceText(std::string& text, const std::string& element, const std::string& value) {
  const size_t start = text.find("<" + element + ">");
  if (start == std::string::npos) throw std::runtime_error("not in the note: " + element);
  const size_t from = start + element.size() + 2;
  text.replace(from, text.find("</" + element + ">", from) - from, value);
}

// The sample note issued in contingency `emitted_ago`, having entered it `entered_before`
// that: tpEmis 9 in ide and in the key, dhCont and xJust. Unsigned, still with its online QR.
std::string ContingencyNote(int nNF, seconds emitted_ago = seconds(30),
                            seconds entered_before = seconds(30)) {
  std::string note = TestNote(nNF);
  const std::string key = KeyOfNote(note);
  const auto emitted = std::chrono::system_clock::now() - emitted_ago;
  const std::string new_key =
      testing::WithCheckDigit(key.substr(0, 2) + IssuerYearMonth(35, emitted) + key.substr(6, 28) +
                              "9" + key.substr(35, 8));
  Replace(note, "NFe" + key, "NFe" + new_key);
  Replace(note, "p=" + key, "p=" + new_key);
  ReplaceText(note, "tpEmis", "9");
  ReplaceText(note, "cDV", new_key.substr(43));
  ReplaceText(note, "dhEmi", IssuerDateTime(35, emitted));
  Replace(note, "</ide>",
          "<dhCont>" + IssuerDateTime(35, emitted - entered_before) +
              "</dhCont><xJust>SEM COMUNICACAO COM A SEFAZ</xJust></ide>");
  return note;
}

// The offline QR code of a signed note (day of dhEmi, vNF, digest in hex, hash), in place of
// the one it has.
std::string WithOfflineQrCode(std::string signed_note) {
  const std::string parameters =
      KeyOfNote(signed_note) + "|2|2|" + Between(signed_note, "<dhEmi>", "</dhEmi>").substr(8, 2) +
      "|" + Between(signed_note, "<vNF>", "</vNF>") + "|" +
      sefaz_sim::DigestValueHex(Between(signed_note, "<DigestValue>", "</DigestValue>")) + "|1";
  const std::string qr = Between(signed_note, "<qrCode>", "</qrCode>");
  ReplaceText(signed_note, "qrCode",
              qr.substr(0, qr.find("p=") + 2) + parameters + "|" +
                  sefaz_sim::QrCodeHashOf(parameters, testing::kTestCsc));
  return signed_note;
}

class SimulatorContingencyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Contingency notes older than a minute are late, so that a test makes one in no time.
    bench_ = std::make_unique<test_support::SimulatorBench>(
        std::vector<std::string>{"--ambiente", "2", "--contingency-deadline-s", "60"});
    const auto files = bench_->ca().Issue({.name = "cliente"});
    client_ = Certificate::Load(files.pfx, files.password, std::chrono::system_clock::now());
  }
  static void TearDownTestSuite() { bench_.reset(); }
  void TearDown() override { bench_->simulator().SetService("normal"); }

  static WebServiceClient Client() {
    WebServiceTarget target;
    target.uf = "SP";
    target.ambiente = TaxEnvironment::taHomologacao;
    target.base_url = bench_->simulator().Url("/");
    target.extra_ca_file = bench_->ca().CertPem();
    return WebServiceClient(*client_, target);
  }
  static std::string Signed(const std::string& note) {
    return SignElement(note, "infNFe", *client_);
  }
  // The authority's code for the note: the lot's when it refused the lot, else the note's.
  static int Authorize(const std::string& signed_note, std::string* xMotivo = nullptr) {
    const auto answer = Client().Autorizacao(EnviNFeMessage(signed_note, "1"));
    if (!answer.protocol) return answer.cStat;
    if (xMotivo) *xMotivo = answer.protocol->xMotivo;
    return answer.protocol->cStat;
  }

  static inline std::unique_ptr<test_support::SimulatorBench> bench_;
  static inline std::shared_ptr<const Certificate> client_;
};

TEST_F(SimulatorContingencyTest, GoesOutOfServiceAndComesBackKnowingItsNotes) {
  const WebServiceClient client = Client();
  const std::string note = Signed(TestNote(5001));
  const auto authorized = client.Autorizacao(EnviNFeMessage(note, "1"));
  ASSERT_TRUE(authorized.protocol);
  ASSERT_EQ(authorized.protocol->cStat, 100);
  const std::string waiting = Signed(TestNote(5002));

  SchemaCache schemas;
  for (const auto& [mode, cStat] : {std::pair{"108", 108}, std::pair{"109", 109}}) {
    SCOPED_TRACE(mode);
    bench_->simulator().SetService(mode);
    const auto status = client.StatusServico(ConsStatServMessage(2, "35"));
    EXPECT_EQ(status.cStat, cStat) << status.xMotivo;
    EXPECT_EQ(schemas.Validate(kSchemas, "retConsStatServ_v4.00.xsd", status.message),
              std::vector<std::string>{});
    // Every other service is unavailable, and nothing sent meanwhile is processed.
    try {
      client.Autorizacao(EnviNFeMessage(waiting, "1"));
      ADD_FAILURE() << "answered while paralysed";
    } catch (const WebServiceError& e) {
      EXPECT_NE(std::string(e.what()).find("HTTP 503"), std::string::npos) << e.what();
    }
    EXPECT_THROW(client.ConsultaProtocolo(ConsSitNFeMessage(2, KeyOfNote(note))), WebServiceError);
  }

  bench_->simulator().SetService("refuse");
  try {
    client.StatusServico(ConsStatServMessage(2, "35"));
    ADD_FAILURE() << "connected while refusing";
  } catch (const WebServiceError& e) {
    EXPECT_NE(std::string(e.what()).find("conexao recusada"), std::string::npos) << e.what();
    EXPECT_FALSE(e.MaybeDelivered());
  }
  bench_->simulator().SetService("refuse");  // again: no change

  bench_->simulator().SetService("normal");
  EXPECT_EQ(client.StatusServico(ConsStatServMessage(2, "35")).cStat, 107);
  EXPECT_EQ(client.ConsultaProtocolo(ConsSitNFeMessage(2, KeyOfNote(note))).cStat, 100);
  EXPECT_EQ(client.ConsultaProtocolo(ConsSitNFeMessage(2, KeyOfNote(waiting))).cStat, 217);
  const auto again = client.Autorizacao(EnviNFeMessage(note, "1"));
  ASSERT_TRUE(again.protocol);
  EXPECT_EQ(again.protocol->cStat, 204);
  EXPECT_THROW(bench_->simulator().SetService("closed"), std::runtime_error);
}

TEST_F(SimulatorContingencyTest, AppliesTheContingencyRules) {
  struct Case {
    std::string name;
    std::string note;  // signed, ready to send
    int cStat;
  };
  auto spoilt = [](int nNF, auto change) {
    std::string note = ContingencyNote(nNF);
    change(note);
    return WithOfflineQrCode(Signed(note));
  };
  std::string normal_with_reason = TestNote(5111);
  Replace(normal_with_reason, "</ide>",
          "<dhCont>" + Between(normal_with_reason, "<dhEmi>", "</dhEmi>") +
              "</dhCont><xJust>SEM COMUNICACAO COM A SEFAZ</xJust></ide>");
  const Case cases[] = {
      {"issued offline", WithOfflineQrCode(Signed(ContingencyNote(5101))), 100},
      {"without entry time and reason",
       spoilt(5102, [](std::string& n) { Replace(n, Between(n, "</verProc>", "</ide>"), ""); }),
       557},
      {"normal emission with a reason", Signed(normal_with_reason), 556},
      {"entered contingency after issuing",
       WithOfflineQrCode(Signed(ContingencyNote(5103, seconds(30), seconds(-5)))), 558},
      {"entered contingency 31 days before issuing",
       WithOfflineQrCode(Signed(ContingencyNote(5104, seconds(30), days(31)))), 569},
      {"a reason of 14 characters",
       spoilt(5105, [](std::string& n) { ReplaceText(n, "xJust", "SEM INTERNET 1"); }), 225},
      {"the key says normal emission",
       spoilt(5106, [](std::string& n) { ReplaceText(n, "tpEmis", "1"); }), 502},
      {"the key of another month",
       spoilt(5107, [](std::string& n) { ReplaceText(n, "dhEmi", "2025-01-15T12:00:00-03:00"); }),
       561},
      // The schema ties the QR code's form to the key's tpEmis.
      {"the online QR code", Signed(ContingencyNote(5108)), 225},
      {"the QR code's vNF",
       [] {
         std::string n = WithOfflineQrCode(Signed(ContingencyNote(5109)));
         Replace(n, "|25.00|", "|25.01|");
         return n;
       }(),
       464},
      {"the QR code of another signature",
       [] {
         std::string n = WithOfflineQrCode(Signed(ContingencyNote(5110)));
         const std::string digest = Between(n, "<DigestValue>", "</DigestValue>");
         // Another first character whatever the digest begins with: the digest changes with
         // the time written into the note, and "A" is its first character once in 64 runs.
         const std::string other = (digest[0] == 'A' ? "B" : "A") + digest.substr(1);
         Replace(n, sefaz_sim::DigestValueHex(digest), sefaz_sim::DigestValueHex(other));
         return n;
       }(),
       464},
      // Ten minutes after issuing is no 704 for a contingency note, and past the deadline.
      {"transmitted after the deadline",
       WithOfflineQrCode(Signed(ContingencyNote(5112, minutes(10)))), 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string xMotivo;
    EXPECT_EQ(Authorize(c.note, &xMotivo), c.cStat) << xMotivo;
  }
}

TEST_F(SimulatorContingencyTest, ANumberSentInNormalEmissionIsNotReissuedOffline) {
  const std::string normal = Signed(TestNote(5201));
  ASSERT_EQ(Authorize(normal), 100);
  const std::string offline = WithOfflineQrCode(Signed(ContingencyNote(5201)));
  std::string xMotivo;
  EXPECT_EQ(Authorize(offline, &xMotivo), 539);
  EXPECT_NE(xMotivo.find("[chNFe:" + KeyOfNote(normal) + "]"), std::string::npos) << xMotivo;

  const std::string late = WithOfflineQrCode(Signed(ContingencyNote(5202, minutes(2))));
  ASSERT_EQ(Authorize(late), 150);
  EXPECT_EQ(Authorize(late), 204);
  const auto query = Client().ConsultaProtocolo(ConsSitNFeMessage(2, KeyOfNote(late)));
  EXPECT_EQ(query.cStat, 150);
}

// The QR code check alone, on the manual's published notes: the offline vector (its hash over
// the parameters and the security code, the digest in hex) and the online one.
TEST(SimulatorQrCode, ChecksTheOfflineFormAgainstThePublishedVector) {
  constexpr std::string_view kCsc = "SEU-CODIGO-CSC-CONTRIBUINTE-36-CARACTERES";
  constexpr std::string_view kParameters =
      "28170800156225000131650110000151349562040824|2|1|02|60.90|"
      "797a4759685578312f5859597a6b7357422b6650523351633530633d|1";
  EXPECT_EQ(sefaz_sim::DigestValueHex("yzGYhUx1/XYYzksWB+fPR3Qc50c="),
            "797a4759685578312f5859597a6b7357422b6650523351633530633d");
  EXPECT_EQ(sefaz_sim::QrCodeHashOf(kParameters, kCsc), "4615A93BB0D7C4E780F8D30EE77EDD5BA55C7D66");
  EXPECT_EQ(sefaz_sim::QrCodeHashOf("28170800156225000131650110000151341562040824|2|1|1", kCsc),
            "DC6AE2C2B9A992BE59679AC365E29922DE6B7511");

  const std::string note =
      "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe "
      "Id=\"NFe28170800156225000131650110000151349562040824\"><ide><dhEmi>2017-08-02T10:00:00-03:"
      "00</dhEmi><tpEmis>9</tpEmis><tpAmb>1</tpAmb></ide><total><ICMSTot><vNF>60.90</vNF>"
      "</ICMSTot></total></infNFe><infNFeSupl><qrCode>http://www.hom.nfe.se.gov.br/nfce/"
      "qrcode?p=" +
      std::string(kParameters) +
      "|4615A93BB0D7C4E780F8D30EE77EDD5BA55C7D66</qrCode></infNFeSupl><Signature "
      "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Reference><DigestValue>"
      "yzGYhUx1/XYYzksWB+fPR3Qc50c=</DigestValue></Reference></SignedInfo></Signature></NFe>";
  const std::map<std::string, std::vector<std::string>> cscs{{"1", {std::string(kCsc)}}};
  const std::map<std::string, std::vector<std::string>> other_id{{"2", {std::string(kCsc)}}};
  struct Case {
    std::string name, from, to;
    const std::map<std::string, std::vector<std::string>>* cscs;
    std::optional<int> cStat;
  };
  const Case cases[] = {
      {"the published note", "", "", &cscs, std::nullopt},
      {"lower-case hash", "4615A93BB0D7C4E780F8D30EE77EDD5BA55C7D66",
       "4615a93bb0d7c4e780f8d30ee77edd5ba55c7d66", &cscs, std::nullopt},
      {"another vNF", "<vNF>60.90</vNF>", "<vNF>60.91</vNF>", &cscs, 464},
      {"issued on another day", "2017-08-02T", "2017-08-03T", &cscs, 464},
      {"another digest", "yzGYhUx1", "yzGYhUx2", &cscs, 464},
      {"another hash", "|4615A93B", "|4615A93C", &cscs, 464},
      {"a normal emission", "<tpEmis>9</tpEmis>", "<tpEmis>1</tpEmis>", &cscs, 464},
      {"another environment", "<tpAmb>1</tpAmb>", "<tpAmb>2</tpAmb>", &cscs, 464},
      {"an identifier it was not given", "", "", &other_id, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = note;
    if (!c.from.empty()) Replace(text, c.from, c.to);
    XmlDocPtr doc = ParseXml(text);
    ASSERT_TRUE(doc);
    const auto rejection = sefaz_sim::CheckQrCode(xmlDocGetRootElement(doc.get()),
                                                  {std::chrono::system_clock::now(), c.cscs});
    EXPECT_EQ(rejection ? std::optional<int>(rejection->cStat) : std::nullopt, c.cStat);
  }
}

}  // namespace
}  // namespace fiscal
