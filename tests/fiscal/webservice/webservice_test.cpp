// The web-service client against the simulator over real mutual TLS on a loopback port.
#include "fiscal/webservice/webservice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "fiscal/document/endpoints.h"
#include "fiscal/document/issuer_time.h"
#include "fiscal/signing/schema_validation.h"
#include "fiscal/signing/signature.h"
#include "fiscal/webservice/webservice_messages.h"
#include "test_support/between.h"
#include "test_support/certificate_fixture.h"
#include "test_support/simulator_bench.h"
#include "test_support/webservice_fixture.h"

namespace fiscal {
namespace {

using std::chrono::milliseconds;

const std::filesystem::path kSchemas =
    std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../../data/schemas";

using testing::KeyOfNote;
using testing::TestNote;

std::string Note(int nNF, const std::string& cNF = "83920461", bool spoil_digit = false) {
  return TestNote(nNF, cNF, spoil_digit);
}

std::string KeyOf(const std::string& note) { return KeyOfNote(note); }

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

using test_support::Between;

class WebServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = std::make_unique<test_support::SimulatorBench>(
        std::vector<std::string>{"--delay-ms", "60000", "--pending-polls", "1", "--ambiente", "2"});
    client_files_ = bench_->ca().Issue({.name = "cliente"});
    other_files_ = bench_->ca().Issue({.name = "outro", .cnpj = "99888777000166"});
    const auto now = std::chrono::system_clock::now();
    client_ = Certificate::Load(client_files_.pfx, client_files_.password, now);
    other_ = Certificate::Load(other_files_.pfx, other_files_.password, now);
  }
  static void TearDownTestSuite() { bench_.reset(); }

  // The client's default time-outs, except for the simulator's hang, which outlasts 5 s.
  static WebServiceTarget Target(const std::string& path = "") {
    WebServiceTarget target;
    target.uf = "SP";
    target.ambiente = TaxEnvironment::taHomologacao;
    target.base_url =
        "https://127.0.0.1:" + std::to_string(bench_->simulator().Port()) + path + "/";
    target.extra_ca_file = bench_->ca().CertPem();
    if (path.find("delay") != std::string::npos) target.exchange_timeout = milliseconds(5000);
    return target;
  }

  static WebServiceAnswer Authorize(const std::string& note, const Certificate& certificate,
                                    const std::string& path = "") {
    const std::string signed_note = SignElement(note, "infNFe", certificate);
    return WebServiceClient(*client_, Target(path)).Autorizacao(EnviNFeMessage(signed_note, "1"));
  }

  static inline std::unique_ptr<test_support::SimulatorBench> bench_;
  static inline testing::CertificateFiles client_files_, other_files_;
  static inline std::shared_ptr<const Certificate> client_, other_;
};

TEST_F(WebServiceTest, AuthorizesThenAnswersDuplicatesAndQueries) {
  const std::string note = Note(1001);
  const std::string signed_note = SignElement(note, "infNFe", *client_);
  const WebServiceClient client(*client_, Target());
  const auto answer = client.Autorizacao(EnviNFeMessage(signed_note, "1"));
  EXPECT_EQ(answer.exchange.operation, "NFeAutorizacao4");
  EXPECT_EQ(answer.exchange.url,
            "https://127.0.0.1:" + std::to_string(bench_->simulator().Port()) + "/NFeAutorizacao4");
  EXPECT_NE(answer.exchange.envelope.find("<nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/"
                                          "nfe/wsdl/NFeAutorizacao4\"><enviNFe "),
            std::string::npos);
  EXPECT_NE(answer.exchange.envelope.find(signed_note), std::string::npos);
  EXPECT_EQ(answer.cStat, 104);
  EXPECT_EQ(answer.xMotivo, "Lote processado");
  ASSERT_TRUE(answer.protocol);
  const Protocol& protocol = *answer.protocol;
  EXPECT_EQ(protocol.cStat, 100);
  EXPECT_EQ(protocol.xMotivo, "Autorizado o uso da NF-e");
  EXPECT_EQ(protocol.chNFe, KeyOf(note));
  EXPECT_EQ(protocol.nProt.size(), 15u);
  EXPECT_EQ(protocol.digVal, Between(signed_note, "<DigestValue>", "</DigestValue>"));
  EXPECT_EQ(protocol.xml,
            "<protNFe versao=\"4.00\">" +
                Between(answer.exchange.answer, "<protNFe versao=\"4.00\">", "</protNFe>") +
                "</protNFe>");

  // The nfeProc assembled from what was sent and received is valid and still verifies.
  const std::string proc = NfeProc(signed_note, protocol.xml);
  SchemaCache schemas;
  EXPECT_EQ(schemas.Validate(kSchemas, "procNFe_v4.00.xsd", proc), std::vector<std::string>{});
  EXPECT_TRUE(VerifySignature(proc));

  // The same note again, the same number under another key, and the queries.
  const auto again = client.Autorizacao(EnviNFeMessage(signed_note, "1"));
  ASSERT_TRUE(again.protocol);
  EXPECT_EQ(again.protocol->cStat, 204);
  const auto other_key = Authorize(Note(1001, "71234598"), *client_);
  ASSERT_TRUE(other_key.protocol);
  EXPECT_EQ(other_key.protocol->cStat, 539);
  EXPECT_NE(other_key.protocol->xMotivo.find("[chNFe:" + KeyOf(note) + "]"), std::string::npos);

  const auto query = client.ConsultaProtocolo(ConsSitNFeMessage(2, KeyOf(note)));
  EXPECT_EQ(query.cStat, 100);
  ASSERT_TRUE(query.protocol);
  EXPECT_EQ(query.protocol->xml, protocol.xml);
  const auto unknown = client.ConsultaProtocolo(ConsSitNFeMessage(2, KeyOf(Note(1999))));
  EXPECT_EQ(unknown.cStat, 217);
  const auto status = client.StatusServico(ConsStatServMessage(2, "35"));
  EXPECT_EQ(status.cStat, 107);
  // This authority serves homologation: a message of production is refused, not answered.
  EXPECT_EQ(client.ConsultaProtocolo(ConsSitNFeMessage(1, KeyOf(note))).cStat, 252);
  EXPECT_EQ(client.StatusServico(ConsStatServMessage(1, "35")).cStat, 252);

  // The simulator answers in the standard's own shapes.
  const std::pair<const WebServiceAnswer*, const char*> shapes[] = {
      {&answer, "retEnviNFe_v4.00.xsd"},      {&again, "retEnviNFe_v4.00.xsd"},
      {&query, "retConsSitNFe_v4.00.xsd"},    {&unknown, "retConsSitNFe_v4.00.xsd"},
      {&status, "retConsStatServ_v4.00.xsd"},
  };
  for (const auto& [ret, schema] : shapes) {
    EXPECT_EQ(schemas.Validate(kSchemas, schema, ret->message), std::vector<std::string>{})
        << ret->message;
  }
}

TEST_F(WebServiceTest, SimulatorRejectsWhatTheAuthorityChecks) {
  std::string tampered = SignElement(Note(1101), "infNFe", *client_);
  Replace(tampered, "<vNF>25.00</vNF>", "<vNF>2.50</vNF>");
  std::string no_natop = Note(1102);
  Replace(no_natop, "<natOp>VENDA</natOp>", "");
  struct Case {
    std::string name;
    std::string message;
    int lot;
    int note;
  };
  const Case cases[] = {
      {"other certificate", EnviNFeMessage(SignElement(Note(1103), "infNFe", *other_), "1"), 104,
       213},
      {"tampered", EnviNFeMessage(tampered, "1"), 104, 297},
      {"check digit",
       EnviNFeMessage(SignElement(Note(1104, "83920461", true), "infNFe", *client_), "1"), 104,
       253},
      {"schema", EnviNFeMessage(SignElement(no_natop, "infNFe", *client_), "1"), 225, 0},
  };
  const WebServiceClient client(*client_, Target());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = client.Autorizacao(c.message);
    EXPECT_EQ(answer.cStat, c.lot) << answer.xMotivo;
    EXPECT_EQ(answer.protocol ? answer.protocol->cStat : 0, c.note);
  }
}

// The field rules a real authority applies to an NFC-e, each broken on the sample note.
TEST_F(WebServiceTest, SimulatorAppliesTheAuthoritysFieldRules) {
  const std::string icms00 =
      "<ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>25.00</vBC><pICMS>18.00</pICMS>"
      "<vICMS>4.50</vICMS></ICMS00>";
  const auto dh_emi = [](std::chrono::minutes shift) {
    return IssuerDateTime(35, std::chrono::system_clock::now() + shift);
  };
  struct Change {
    std::string from, to;
  };
  struct Case {
    std::string name;
    std::vector<Change> changes;
    int cStat;
  };
  const Case cases[] = {
      {"issued in the future", {{"<dhEmi>", "<dhEmi>" + dh_emi(std::chrono::minutes(10))}}, 703},
      {"issued late", {{"<dhEmi>", "<dhEmi>" + dh_emi(std::chrono::minutes(-10))}}, 704},
      {"QR code hash", {{"|2|2|1|", "|2|2|2|"}}, 464},  // identifier 2 has another code
      {"CFOP outside the NFC-e's", {{"<CFOP>5102</CFOP>", "<CFOP>6102</CFOP>"}}, 725},
      {"CST 51", {{icms00, "<ICMS51><orig>0</orig><CST>51</CST></ICMS51>"}}, 766},
      {"CSOSN 101",
       {{icms00,
         "<ICMSSN101><orig>0</orig><CSOSN>101</CSOSN><pCredSN>1.00</pCredSN><vCredICMSSN>0.25"
         "</vCredICMSSN></ICMSSN101>"}},
       383},
      {"CST 00 sold as substitution", {{"<CFOP>5102</CFOP>", "<CFOP>5405</CFOP>"}}, 382},
      {"CSOSN 500 sold as own ICMS",
       {{icms00, "<ICMSSN500><orig>0</orig><CSOSN>500</CSOSN></ICMSSN500>"}},
       386},
      {"substitution without CEST",
       {{icms00, "<ICMS60><orig>0</orig><CST>60</CST></ICMS60>"},
        {"<CFOP>5102</CFOP>", "<CFOP>5405</CFOP>"}},
       806},
      {"vProd against qCom x vUnCom", {{"<vUnCom>12.50</vUnCom>", "<vUnCom>12.60</vUnCom>"}}, 629},
      {"vICMS against vBC x pICMS",
       {{"<vICMS>4.50</vICMS></ICMS00>", "<vICMS>4.60</vICMS></ICMS00>"}},
       528},
      {"vProd total",
       {{"<vFCPSTRet>0.00</vFCPSTRet><vProd>25.00", "<vFCPSTRet>0.00</vFCPSTRet><vProd>26.00"}},
       564},
      {"vNF", {{"<vNF>25.00</vNF>", "<vNF>24.00</vNF>"}}, 610},
      {"no payment in an NFC-e", {{"<tPag>01</tPag>", "<tPag>90</tPag>"}}, 899},
      {"a discount above the product's value",
       {{"<vUnTrib>12.50</vUnTrib><indTot>",
         "<vUnTrib>12.50</vUnTrib><vDesc>25.01</vDesc><indTot>"}},
       483},
      {"vICMS total",
       {{"<vICMS>4.50</vICMS><vICMSDeson>", "<vICMS>4.51</vICMS><vICMSDeson>"}},
       532},
      {"vDesc total", {{"<vDesc>0.00</vDesc>", "<vDesc>1.00</vDesc>"}}, 537},
      {"vOutro total", {{"<vOutro>0.00</vOutro>", "<vOutro>1.00</vOutro>"}}, 604},
      {"payments short of vNF", {{"<vPag>30.00</vPag>", "<vPag>20.00</vPag>"}}, 865},
      {"more paid and no change", {{"<vTroco>5.00</vTroco>", ""}}, 866},
      {"wrong change", {{"<vTroco>5.00</vTroco>", "<vTroco>4.00</vTroco>"}}, 869},
      {"a state that requires infRespTec", {{"<UF>SP</UF>", "<UF>PR</UF>"}}, 972},
  };
  const WebServiceClient client(*client_, Target());
  int number = 1301;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string note = Note(number++);
    for (const Change& change : c.changes) {
      if (change.from == "<dhEmi>") {  // the whole element's text
        const size_t at = note.find("<dhEmi>") + 7;
        note.replace(at, note.find("</dhEmi>") - at, change.to.substr(7));
      } else {
        Replace(note, change.from, change.to);
      }
    }
    const auto answer =
        client.Autorizacao(EnviNFeMessage(SignElement(note, "infNFe", *client_), "1"));
    ASSERT_EQ(answer.cStat, 104) << answer.xMotivo;
    ASSERT_TRUE(answer.protocol);
    EXPECT_EQ(answer.protocol->cStat, c.cStat) << answer.protocol->xMotivo;
  }
  // The unspoiled note passes them all.
  const auto answer =
      client.Autorizacao(EnviNFeMessage(SignElement(Note(number), "infNFe", *client_), "1"));
  ASSERT_TRUE(answer.protocol);
  EXPECT_EQ(answer.protocol->cStat, 100) << answer.protocol->xMotivo;
}

TEST_F(WebServiceTest, QueuedLotsAreAnsweredByReceiptAndLateOnesWith150) {
  const auto queued = Authorize(Note(1201), *client_, "/fault/queued");
  EXPECT_EQ(queued.cStat, 103);
  ASSERT_EQ(queued.nRec.size(), 15u);
  EXPECT_FALSE(queued.protocol);
  const WebServiceClient client(*client_, Target());
  EXPECT_EQ(client.RetAutorizacao(ConsReciNFeMessage(2, queued.nRec)).cStat, 105);
  // The lot is processed once its tMed (one second) has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto done = client.RetAutorizacao(ConsReciNFeMessage(2, queued.nRec));
  EXPECT_EQ(done.cStat, 104);
  ASSERT_TRUE(done.protocol);
  EXPECT_EQ(done.protocol->cStat, 100);

  const auto late = Authorize(Note(1202), *client_, "/fault/late");
  ASSERT_TRUE(late.protocol);
  EXPECT_EQ(late.protocol->cStat, 150);
}

TEST_F(WebServiceTest, FailuresBeforeAnAnswerSayWhetherTheNoteMayHaveArrived) {
  struct Case {
    std::string fault;
    int nNF;
    std::string message;
    bool authorized;  // what the protocol query then finds
  };
  const Case cases[] = {
      {"delay", 1301, "Falha na comunicacao com a SEFAZ (NFeAutorizacao4): tempo esgotado", false},
      {"http500", 1302, "SEFAZ respondeu HTTP 500 (NFeAutorizacao4): Erro interno do servidor",
       false},
      {"malformed", 1303, "Resposta invalida da SEFAZ (NFeAutorizacao4)", false},
      {"drop", 1304, "Falha na comunicacao com a SEFAZ (NFeAutorizacao4): conexao interrompida",
       true},
  };
  const WebServiceClient query(*client_, Target());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string note = Note(c.nNF);
    try {
      Authorize(note, *client_, "/fault/" + c.fault);
      ADD_FAILURE() << "answered";
    } catch (const WebServiceError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
      EXPECT_TRUE(e.MaybeDelivered());
      EXPECT_NE(e.GetExchange().envelope.find(KeyOf(note)), std::string::npos);
    }
    EXPECT_EQ(query.ConsultaProtocolo(ConsSitNFeMessage(2, KeyOf(note))).cStat,
              c.authorized ? 100 : 217);
  }
}

TEST_F(WebServiceTest, TlsIsCheckedBothWays) {
  testing::TestCa stranger(testing::MakeTempFolder("ws-stranger"));
  const auto stranger_files = stranger.Issue({.name = "estranho"});
  const auto stranger_cert = Certificate::Load(stranger_files.pfx, stranger_files.password,
                                               std::chrono::system_clock::now());
  WebServiceTarget no_extra_ca = Target();
  no_extra_ca.extra_ca_file.clear();
  WebServiceTarget missing_bundle = Target();
  missing_bundle.extra_ca_file = bench_->ca().Folder() / "nao-existe.pem";
  WebServiceTarget plain_http = Target();
  plain_http.base_url = "http://127.0.0.1:" + std::to_string(bench_->simulator().Port());
  struct Case {
    std::string name;
    const Certificate* certificate;
    WebServiceTarget target;
    std::string message;
    // Under TLS 1.3 the server may refuse the client before or after the request left.
    std::optional<bool> sent;
  };
  const Case cases[] = {
      {"server not trusted", client_.get(), no_extra_ca, "certificado do servidor nao confiavel",
       false},
      {"client not trusted", stranger_cert.get(), Target(),
       "Falha na comunicacao com a SEFAZ (NFeStatusServico4): conexao interrompida", std::nullopt},
      {"plain http", client_.get(), plain_http, "somente https e aceito", false},
      {"missing extra bundle", client_.get(), missing_bundle,
       "arquivo de autoridades (ZANDOVA_CA_BUNDLE) ilegivel", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      WebServiceClient(*c.certificate, c.target).StatusServico(ConsStatServMessage(2, "35"));
      ADD_FAILURE() << "answered";
    } catch (const WebServiceError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      if (c.sent) {
        EXPECT_EQ(e.MaybeDelivered(), *c.sent) << e.what();
      }
    }
  }
  std::filesystem::remove_all(stranger.Folder());
}

TEST_F(WebServiceTest, CancellationEventIsRegisteredOnce) {
  const std::string note = Note(1401);
  const auto authorized = Authorize(note, *client_);
  ASSERT_TRUE(authorized.protocol);
  const std::string key = KeyOf(note);
  const std::string event = testing::TestCancelEvent(key, authorized.protocol->nProt);
  const std::string signed_event = SignElement(event, "infEvento", *client_);
  const WebServiceClient client(*client_, Target());
  const auto first = client.RecepcaoEvento(EnvEventoMessage("1", signed_event));
  EXPECT_EQ(first.cStat, 128);
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_EQ(first.events[0].cStat, 135);
  EXPECT_EQ(first.events[0].chNFe, key);
  EXPECT_EQ(first.events[0].xEvento, "Cancelamento homologado");
  EXPECT_EQ(first.events[0].xml.rfind("<retEvento versao=\"1.00\">", 0), 0u);
  SchemaCache schemas;
  EXPECT_EQ(schemas.Validate(kSchemas, "procEventoCancNFe_v1.00.xsd",
                             ProcEventoNFe(signed_event, first.events[0].xml)),
            std::vector<std::string>{});

  EXPECT_EQ(schemas.Validate(kSchemas, "retEnvEventoCancNFe_v1.00.xsd", first.message),
            std::vector<std::string>{});

  const auto second = client.RecepcaoEvento(EnvEventoMessage("1", signed_event));
  ASSERT_EQ(second.events.size(), 1u);
  EXPECT_EQ(second.events[0].cStat, 573);
  EXPECT_EQ(client.ConsultaProtocolo(ConsSitNFeMessage(2, key)).cStat, 101);
}

// A simulator on a state folder, killed and started again (twice, once with a temporary file
// a killed write left), still knows every note: 204 for the same key, 539 for the same number
// under another key, the protocol by the key, and the cancellation it registered.
TEST_F(WebServiceTest, ASimulatorRestartedOnItsStateFolderKnowsItsNotes) {
  const auto state = testing::MakeTempFolder("sim-state") / "state";
  auto start = [&] {
    return std::make_unique<testing::SimulatorProcess>(
        bench_->ca(), kSchemas,
        std::vector<std::string>{"--ambiente", "2", "--state", state.string()});
  };
  auto target = [&](const testing::SimulatorProcess& sim) {
    WebServiceTarget t = Target();
    t.base_url = sim.Url("/");
    return t;
  };
  auto sim = start();
  const std::string kept = SignElement(Note(1501), "infNFe", *client_);
  const std::string cancelled = SignElement(Note(1502), "infNFe", *client_);
  WebServiceAnswer first;
  {
    const WebServiceClient client(*client_, target(*sim));
    first = client.Autorizacao(EnviNFeMessage(kept, "1"));
    ASSERT_TRUE(first.protocol);
    ASSERT_EQ(first.protocol->cStat, 100);
    const auto other = client.Autorizacao(EnviNFeMessage(cancelled, "1"));
    ASSERT_TRUE(other.protocol);
    ASSERT_EQ(other.protocol->cStat, 100);
    const std::string event = SignElement(
        testing::TestCancelEvent(KeyOf(cancelled), other.protocol->nProt), "infEvento", *client_);
    const auto registered = client.RecepcaoEvento(EnvEventoMessage("1", event));
    ASSERT_EQ(registered.events.size(), 1u);
    ASSERT_EQ(registered.events[0].cStat, 135);
  }
  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(restart);
    sim->Kill();
    const auto leftover = state / ("." + KeyOf(kept) + "-note.txt.a1B2c3");
    if (restart == 1) std::ofstream(leftover) << "half";
    sim = start();
    EXPECT_FALSE(std::filesystem::exists(leftover));
    const WebServiceClient client(*client_, target(*sim));
    const auto again = client.Autorizacao(EnviNFeMessage(kept, "1"));
    ASSERT_TRUE(again.protocol);
    EXPECT_EQ(again.protocol->cStat, 204) << again.protocol->xMotivo;
    const auto other_key = client.Autorizacao(
        EnviNFeMessage(SignElement(Note(1501, "71234598"), "infNFe", *client_), "1"));
    ASSERT_TRUE(other_key.protocol);
    EXPECT_EQ(other_key.protocol->cStat, 539);
    EXPECT_NE(other_key.protocol->xMotivo.find("[chNFe:" + KeyOf(kept) + "]"), std::string::npos);
    const auto query = client.ConsultaProtocolo(ConsSitNFeMessage(2, KeyOf(kept)));
    EXPECT_EQ(query.cStat, 100);
    ASSERT_TRUE(query.protocol);
    EXPECT_EQ(query.protocol->xml, first.protocol->xml);
    EXPECT_EQ(client.ConsultaProtocolo(ConsSitNFeMessage(2, KeyOf(cancelled))).cStat, 101);
    // Numbers handed out after a restart are new ones.
    const auto fresh = client.Autorizacao(
        EnviNFeMessage(SignElement(Note(1510 + restart), "infNFe", *client_), "1"));
    ASSERT_TRUE(fresh.protocol);
    EXPECT_EQ(fresh.protocol->cStat, 100);
    EXPECT_GT(fresh.protocol->nProt, first.protocol->nProt);
  }
  sim.reset();
  std::filesystem::remove_all(state.parent_path());
}

TEST_F(WebServiceTest, TheEventServiceAnswersEachRuleWithItsCode) {
  const std::string note = Note(1451);
  const std::string key = KeyOf(note);
  const auto authorized = Authorize(note, *client_);
  ASSERT_TRUE(authorized.protocol);
  const std::string nProt = authorized.protocol->nProt;
  const WebServiceClient client(*client_, Target());
  auto event = [&](const std::string& chave, const std::string& prot) {
    return testing::TestCancelEvent(chave, prot, "CLIENTE DESISTIU DA COMPRA");
  };
  auto with = [](std::string text, const std::string& from, const std::string& to) {
    Replace(text, from, to);
    return text;
  };
  const std::string tampered = with(SignElement(event(key, nProt), "infEvento", *client_),
                                    "CLIENTE DESISTIU", "CLIENTE DESISTIO");
  const struct {
    const char* name;
    std::string signed_event;
    int lot, cStat;
  } cases[] = {
      {"schema: reason too short",
       SignElement(testing::TestCancelEvent(key, nProt, "CURTO"), "infEvento", *client_), 215, 0},
      {"signature does not match", tampered, 128, 297},
      {"signer of another CNPJ base", SignElement(event(key, nProt), "infEvento", *other_), 128,
       213},
      {"author other than the issuer",
       SignElement(
           with(event(key, nProt), "<CNPJ>11222333000181</CNPJ>", "<CNPJ>99888777000166</CNPJ>"),
           "infEvento", *other_),
       128, 574},
      {"event dated in the future",
       SignElement(
           with(event(key, nProt), "2025-07-15T12:50:00-03:00", "2099-07-15T12:50:00-03:00"),
           "infEvento", *client_),
       128, 578},
      {"a key never authorized",
       SignElement(event(KeyOf(Note(1452)), nProt), "infEvento", *client_), 128, 580},
      {"another protocol", SignElement(event(key, "135000000000001"), "infEvento", *client_), 128,
       222},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = client.RecepcaoEvento(EnvEventoMessage("1", c.signed_event));
    EXPECT_EQ(answer.cStat, c.lot) << answer.xMotivo;
    if (c.lot != 128) continue;
    ASSERT_EQ(answer.events.size(), 1u);
    EXPECT_EQ(answer.events[0].cStat, c.cStat) << answer.events[0].xMotivo;
    EXPECT_TRUE(answer.events[0].nProt.empty());
  }
  // Past the deadline; the note stays authorized and can be queried as such.
  bench_->simulator().SetCancelDeadline(std::chrono::seconds(0), client_files_);
  const auto late = client.RecepcaoEvento(
      EnvEventoMessage("1", SignElement(event(key, nProt), "infEvento", *client_)));
  bench_->simulator().SetCancelDeadline(std::chrono::minutes(30), client_files_);
  ASSERT_EQ(late.events.size(), 1u);
  EXPECT_EQ(late.events[0].cStat, 501);
  EXPECT_EQ(late.events[0].xMotivo,
            "Rejeição: Prazo de cancelamento superior ao previsto na Legislação");
  EXPECT_EQ(client.ConsultaProtocolo(ConsSitNFeMessage(2, key)).cStat, 100);
  EXPECT_EQ(client.ConsultaProtocolo(ConsSitNFeMessage(2, KeyOf(Note(1452)))).cStat, 217);
}

TEST(ServiceUrl, OverrideThenStateThenSvrs) {
  const auto& table = EndpointTable::Shipped();
  WebServiceTarget override_target{.uf = "SP", .base_url = "https://127.0.0.1:9/sim//"};
  EXPECT_EQ(ServiceUrl(override_target, ServiceOf(SoapOperation::NFeConsultaProtocolo4), table),
            "https://127.0.0.1:9/sim/NFeConsultaProtocolo4");
  WebServiceTarget mg{.uf = "MG", .ambiente = TaxEnvironment::taProducao};
  EXPECT_EQ(ServiceUrl(mg, ServiceOf(SoapOperation::NFeAutorizacao4), table),
            "https://nfce.fazenda.mg.gov.br/nfce/services/NFeAutorizacao4");
  WebServiceTarget ba{.uf = "BA", .ambiente = TaxEnvironment::taHomologacao};
  EXPECT_EQ(ServiceUrl(ba, ServiceOf(SoapOperation::NFeRecepcaoEvento4), table),
            "https://nfce-homologacao.svrs.rs.gov.br/ws/recepcaoevento/recepcaoevento4.asmx");
  // Voiding numbers: the state's own service, or the one SVRS runs for it.
  WebServiceTarget sp{.uf = "SP", .ambiente = TaxEnvironment::taProducao};
  EXPECT_EQ(ServiceUrl(sp, ServiceOf(SoapOperation::NFeInutilizacao4), table),
            "https://nfce.fazenda.sp.gov.br/ws/NFeInutilizacao4.asmx");
  EXPECT_EQ(ServiceUrl(ba, ServiceOf(SoapOperation::NFeInutilizacao4), table),
            "https://nfce-homologacao.svrs.rs.gov.br/ws/nfeinutilizacao/nfeinutilizacao4.asmx");
}

}  // namespace
}  // namespace fiscal
