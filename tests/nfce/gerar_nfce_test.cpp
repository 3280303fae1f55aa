// GerarNfce against the tax-authority simulator over mutual TLS: the answer texts of every
// outcome, what is printed, and what stays in the save folder.
#include <gtest/gtest.h>

#include <atomic>

#include "fiscal/certificate_fixture.h"
#include "fiscal/receipt/danfe_nfce.h"
#include "fiscal/webservice_fixture.h"
#include "json/json.h"
#include "nfce/emissao_route.h"
#include "nfce/erros.h"
#include "platform/user_error.h"
#include "report/recording_printer.h"
#include "sale_fixture.h"
#include "tickets/printing.h"

namespace nfce::testing {
namespace {

const std::filesystem::path kSchemas =
    std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../../data/schemas";

TEST(EscaparJson, EscapesQuotesAndBackslashesAndDropsLineBreaksOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(<a b="1">c</a>)", R"(<a b=\"1\">c</a>)"},
      {R"(a\b\"c)", R"(a\\b\\\"c)"},
      {"a\r\nb\nc\rd\n\r", "abcd"},
      {"tab\tstays", "tab\tstays"},
      {"Sabor da Terra Ltda \xc3\xa7", "Sabor da Terra Ltda \xc3\xa7"},
  };
  for (const auto& [xml, escaped] : cases) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(EscaparJson(xml), escaped);
  }
}

// A printer that refuses every job, as a printer out of paper or set to reject jobs does.
struct RefusingPrinter final : report::PrinterBackend {
  std::vector<std::string> Destinations() override { return {"Caixa"}; }
  std::string DefaultDestination() override { return "Caixa"; }
  void Print(const std::string&, const report::PrintJob&) override {
    throw platform::UserError("Falha ao imprimir em Caixa: impressora rejeitando trabalhos");
  }
};

class GerarNfce : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fiscal::testing::MakeTempFolder("gerarnfce");
    ca_ = std::make_unique<fiscal::testing::TestCa>(folder_ / "ca");
    certificate_ = ca_->Issue({.name = "empresa"});
    // The delay fault outlasts the short time-out one case sets, not the usual 30 s.
    simulator_ = std::make_unique<fiscal::testing::SimulatorProcess>(
        *ca_, kSchemas, std::vector<std::string>{"--delay-ms", "3000"});
  }
  static void TearDownTestSuite() {
    simulator_.reset();
    ca_.reset();
    std::filesystem::remove_all(folder_);
  }

  void SetUp() override {
    home_ = fiscal::testing::MakeTempFolder("gerarnfce-home");
    setenv("ZANDOVA_HOME", home_.c_str(), 1);
    UseSaoPauloTime();
  }
  void TearDown() override {
    unsetenv("ZANDOVA_HOME");
    std::filesystem::remove_all(home_);
  }

  // The process-wide parts, the simulator as the authority (with `fault` for its requests).
  struct Parts {
    explicit Parts(report::PrinterBackend& backend) : printing(backend, services.clock) {}
    Services services{std::chrono::system_clock::now()};
    tickets::Printing printing;
    fiscal::WebServiceTarget target{};
    FiscalServices Borrow() {
      FiscalServices borrowed = services.Borrow();
      borrowed.webservice = target;
      borrowed.printing = &printing;
      return borrowed;
    }
  };
  std::unique_ptr<Parts> MakeParts(report::PrinterBackend& backend, const std::string& fault = {}) {
    auto parts = std::make_unique<Parts>(backend);
    parts->target.base_url = simulator_->Url(fault.empty() ? "" : "/fault/" + fault);
    parts->target.extra_ca_file = ca_->CertPem();
    return parts;
  }

  // The sample sale under a number no other case uses, with this suite's certificate.
  static SaleEdit Sale(int nro, const SaleEdit& more = {}) {
    return [nro, more](json::Value& sale) {
      Member(sale, "caminhoCertificado") = String(certificate_.pfx.string());
      Member(sale, "senhaCertificado") = String(certificate_.password);
      Member(sale, "nroNfce") = Number(std::to_string(nro));
      if (more) more(sale);
    };
  }
  static int NextNumber() { return next_number_++; }

  std::string Gerar(Parts& parts, const SaleEdit& edit, bool imprimir = true) {
    TNfce nfce(parts.Borrow());
    auto sale = LoadSale("venda_simples.json");
    edit(*sale);
    nfce.CarregaDados(std::move(sale));
    nfce.IMP("Caixa");
    nfce.MargemDir(0);
    nfce.MargemEsq(3);
    return nfce.GerarNfce(imprimir);
  }

  // The failure's message, or "" when GerarNfce succeeded.
  std::string Failure(Parts& parts, const SaleEdit& edit, bool imprimir = true) {
    try {
      Gerar(parts, edit, imprimir);
      return "";
    } catch (const platform::UserError& e) {
      return e.what();
    }
  }

  std::filesystem::path SaveFolder() const { return home_ / "nfce"; }
  std::vector<std::string> Kept(const std::string& suffix) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(SaveFolder(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(suffix)) names.push_back(name);
    }
    return names;
  }

  static inline std::filesystem::path folder_;
  static inline std::unique_ptr<fiscal::testing::TestCa> ca_;
  static inline fiscal::testing::CertificateFiles certificate_;
  static inline std::unique_ptr<fiscal::testing::SimulatorProcess> simulator_;
  static inline std::atomic<int> next_number_{7000};
  std::filesystem::path home_;
};

TEST_F(GerarNfce, AnswersTheKeyAndTheEscapedNfeProcAndPrintsTheReceipt) {
  report::RecordingPrinter printer({"Cozinha", "Caixa"});
  auto parts = MakeParts(printer);
  const std::string answer = Gerar(*parts, Sale(NextNumber()));

  const auto kept = Kept("-procNFe.xml");
  ASSERT_EQ(kept.size(), 1u);
  const std::string chave = kept[0].substr(0, 44);
  const std::string nfe_proc = ReadText(SaveFolder() / kept[0]);
  EXPECT_EQ(answer, "{\"modelo\":\"65\",\"chave\":\"" + chave +
                        "\",\"status\":\"enviado\",\"xml\":\"" + EscaparJson(nfe_proc) + "\"}");
  // The answer is JSON whose xml member is the nfeProc, valid by the standard's schema.
  const auto parsed = json::ParseJSONValue(answer);
  ASSERT_TRUE(parsed);
  const std::string xml = json::GetValue<std::string>(*parsed, "xml");
  EXPECT_EQ(xml, nfe_proc);
  EXPECT_TRUE(xml.starts_with("<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\""));
  fiscal::SchemaCache schemas;
  EXPECT_EQ(schemas.Validate(kSchemas, "procNFe_v4.00.xsd", xml), std::vector<std::string>{});

  const auto jobs = printer.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].destination, "Caixa");
  EXPECT_EQ(jobs[0].job.title, "NFCe-" + chave);
  EXPECT_EQ(jobs[0].job.paper_width, 80);
  EXPECT_TRUE(jobs[0].job.pdf.starts_with("%PDF"));
}

// Shop sales with the cents a person checks by hand: each is issued against the simulator,
// whose rules are the authority's, or refused here with the authority's code.
TEST_F(GerarNfce, SalesIssueWithTheCentsTheirItemsWrite) {
  struct Case {
    const char* name;
    const char* simples;
    const char* produtos;
    const char* pagamento;
    const char* total;
    const char* troco;
    const char* acrescimo;
    const char* desconto;
    std::vector<std::string> expected;  // fragments of the authorized note, or of the failure
    bool authorized;
  };
  const Case cases[] = {
      {"three items of 0.335 are 0.34 each: the note is 1.02, so is the payment",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":0.335,"vlrTotal":0.335},
           {"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":0.335,"vlrTotal":0.335},
           {"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":0.335,"vlrTotal":0.335}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":1.01}])",
       "1.01",
       "0",
       "0",
       "0",
       {"<vProd>0.34</vProd>", "<vProd>1.02</vProd>", "<vNF>1.02</vNF>", "<vPag>1.02</vPag>"},
       true},
      {"the same with change: the change gives up the cent",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":0.335,"vlrTotal":0.335},
           {"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":0.335,"vlrTotal":0.335},
           {"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":0.335,"vlrTotal":0.335}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":5}])",
       "1.01",
       "3.99",
       "0",
       "0",
       {"<vNF>1.02</vNF>", "<vPag>5.00</vPag>", "<vTroco>3.98</vTroco>"},
       true},
      // 4.00 off the sale spread as 3.00 and 1.00; base of item 1: 30 - 3 + 1.50 = 28.50, ICMS
      // 18% of it 5.13; item 2 is exempt (CST 40): its base sent counts nowhere; PIS of item 1
      // 1.65% of 30 = 0.495 -> 0.50, COFINS 7.6% = 2.28; item 2's PIS CST 04 writes no value.
      {"discount and surcharge spread over a normal-regime sale",
       "N",
       R"([{"cfopDentro":"5102","cst":"000","cstPis":"01","cstCofins":"01","quantidade":2,
            "vlrUnit":15,"vlrTotal":30,"taxaIcms":18,"vlrIcms":5.13,"porcPis":1.65,
            "porcCofins":7.6},
           {"cfopDentro":"5102","cst":"040","cstPis":"04","cstCofins":"04","quantidade":1,
            "vlrUnit":10,"vlrTotal":10,"vlrBaseIcms":10,"porcPis":1.65,"porcCofins":7.6}])",
       R"([{"tipoReceb":4,"credDeb":"C","vlrTotal":37.5}])",
       "37.5",
       "0",
       "1.5",
       "4",
       {"<vDesc>3.00</vDesc><vOutro>1.50</vOutro>", "<vDesc>1.00</vDesc>",
        "<vBC>28.50</vBC><pICMS>18.00</pICMS><vICMS>5.13</vICMS>",
        "<ICMSTot><vBC>28.50</vBC><vICMS>5.13</vICMS>", "<vPIS>0.50</vPIS>",
        "<vPIS>0.50</vPIS><vCOFINS>2.28</vCOFINS><vOutro>1.50</vOutro><vNF>37.50</vNF>",
        "<tPag>03</tPag><vPag>37.50</vPag><card><tpIntegra>2</tpIntegra></card>"},
       true},
      // 100 with its base reduced to 61.11: pRedBC 38.89, ICMS 18% = 10.9998 -> 11.00.
      {"CST 20 with its reduced base",
       "N",
       R"([{"cfopDentro":"5102","cst":"020","cstPis":"49","cstCofins":"49","quantidade":1,
            "vlrUnit":100,"vlrTotal":100,"vlrBaseIcms":61.11,"taxaIcms":18,"vlrIcms":11}])",
       R"([{"tipoReceb":8,"credDeb":"","vlrTotal":100}])",
       "100",
       "0",
       "0",
       "0",
       {"<pRedBC>38.89</pRedBC><vBC>61.11</vBC><pICMS>18.00</pICMS><vICMS>11.00</vICMS>",
        "<tPag>20</tPag>"},
       true},
      {"several payments with change; goods never carry ISS",
       "S",
       R"([{"codBarras":"7891234567890","cfopDentro":"5102","cst":"0","quantidade":2,
            "vlrUnit":18.5,"vlrTotal":37,"vlrIss":1.85}])",
       R"([{"tipoReceb":8,"credDeb":"","vlrTotal":20},{"tipoReceb":0,"credDeb":"","vlrTotal":20}])",
       "37",
       "3",
       "0",
       "0",
       {"<cEAN>SEM GTIN</cEAN>", "<tPag>20</tPag><vPag>20.00</vPag>",
        "<tPag>01</tPag><vPag>20.00</vPag></detPag><vTroco>3.00</vTroco>"},
       true},
      {"a payment left open goes as 99 with its name",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":10}])",
       R"([{"tipoReceb":5,"credDeb":"","vlrTotal":10}])",
       "10",
       "0",
       "0",
       "0",
       {"<tPag>99</tPag><xPag>Em Aberto</xPag><vPag>10.00</vPag>"},
       true},
      {"no payment (tPag 90)",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":10}])",
       R"([{"tipoReceb":9,"credDeb":"","vlrTotal":10}])",
       "10",
       "0",
       "0",
       "0",
       {"Rejeicao 899: Informado incorretamente o campo meio de pagamento"},
       false},
      {"CST 10 in an NFC-e",
       "N",
       R"([{"cfopDentro":"5405","cest":"0300700","cst":"010","cstPis":"49","cstCofins":"49",
            "quantidade":1,"vlrUnit":10,"vlrTotal":10}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":10}])",
       "10",
       "0",
       "0",
       "0",
       {"Rejeicao 766: Item com CST indevido (item 1)"},
       false},
      {"CSOSN 201 in an NFC-e",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","csosn":"201","quantidade":1,"vlrUnit":10,
            "vlrTotal":10}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":10}])",
       "10",
       "0",
       "0",
       "0",
       {"Rejeicao 383: Item com CSOSN indevido (item 1)"},
       false},
      {"substitution without CEST",
       "N",
       R"([{"cfopDentro":"5405","cst":"060","cstPis":"49","cstCofins":"49","quantidade":1,
            "vlrUnit":10,"vlrTotal":10}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":10}])",
       "10",
       "0",
       "0",
       "0",
       {"Rejeicao 806: Operação com ICMS-ST sem informação do CEST (item 1)"},
       false},
      {"a total far from the items'",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":4,"vlrUnit":10,"vlrTotal":40}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":50}])",
       "50",
       "0",
       "0",
       "0",
       {"Rejeicao 610: Total da NF difere do somatório dos Valores compõe o valor Total da NF"},
       false},
      {"CST 20 without a reduced base",
       "N",
       R"([{"cfopDentro":"5102","cst":"020","cstPis":"49","cstCofins":"49","quantidade":1,
            "vlrUnit":10,"vlrTotal":10,"taxaIcms":18,"vlrIcms":1.8}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":10}])",
       "10",
       "0",
       "0",
       "0",
       {"Item 1: CST 20 sem redução da base de cálculo do ICMS (vlrBaseIcms)"},
       false},
      {"an amount no field holds",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":1e300}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":10}])",
       "10",
       "0",
       "0",
       "0",
       {"Item 1: vlrTotal fora do limite do leiaute"},
       false},
  };
  report::RecordingPrinter printer({"Caixa"});
  auto parts = MakeParts(printer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SaleEdit edit = Sale(NextNumber(), [&c](json::Value& sale) {
      Member(Member(sale, "empresa"), "simples") = String(c.simples);
      json::Value produtos = *json::ParseJSONValue(c.produtos);
      int code = 0;
      for (json::Value& item : produtos.elements()) {  // what every item has anyway
        Member(item, "codProd") = String(std::to_string(++code));
        Member(item, "descricao") = String("Item " + std::to_string(code));
        Member(item, "unidade") = String("UN");
      }
      Member(sale, "produtos") = std::move(produtos);
      Member(sale, "pagamento") = *json::ParseJSONValue(c.pagamento);
      Member(sale, "total") = Number(c.total);
      Member(sale, "troco") = Number(c.troco);
      Member(sale, "acrescimo") = Number(c.acrescimo);
      Member(sale, "desconto") = Number(c.desconto);
    });
    std::string text;
    try {
      const auto answer = json::ParseJSONValue(Gerar(*parts, edit, false));
      ASSERT_TRUE(answer);
      text = json::GetValue<std::string>(*answer, "xml");
      EXPECT_TRUE(c.authorized) << text;
    } catch (const platform::UserError& e) {
      text = e.what();
      EXPECT_FALSE(c.authorized) << text;
    }
    for (const std::string& fragment : c.expected) {
      EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text.substr(0, 600);
    }
    if (c.authorized) {
      EXPECT_NE(text.find("<cStat>100</cStat>"), std::string::npos);
    }
  }
}

// The authority queues the lot and processes it after its tMed: the sale waits for it and is
// answered with the authorized note.
TEST_F(GerarNfce, QueuedLotIsAuthorizedAfterItsTMed) {
  report::RecordingPrinter printer({"Caixa"});
  auto parts = MakeParts(printer, "queued");
  const std::string answer = Gerar(*parts, Sale(NextNumber()), false);
  EXPECT_TRUE(answer.starts_with("{\"modelo\":\"65\",\"chave\":\"")) << answer;
  EXPECT_NE(answer.find("<cStat>100</cStat>"), std::string::npos);
}

TEST_F(GerarNfce, ImprimirFalseAuthorizesWithoutPrinting) {
  report::RecordingPrinter printer({"Caixa"});
  auto parts = MakeParts(printer);
  const std::string answer = Gerar(*parts, Sale(NextNumber()), false);
  EXPECT_TRUE(answer.starts_with("{\"modelo\":\"65\",\"chave\":\"")) << answer;
  EXPECT_TRUE(printer.jobs().empty());
}

TEST_F(GerarNfce, EachFailureAnswersItsOwnText) {
  struct Case {
    const char* name;
    std::string fault;  // the simulator's fault for this request
    SaleEdit edit;
    std::string expected;  // the whole message, or its start when it ends in "*"
    bool sent;             // the note reached the authority and is kept
  };
  const Case cases[] = {
      {"loading fails, not wrapped", "",
       [](json::Value& sale) { Member(Member(sale, "empresa"), "uf") = String("XX"); },
       "UF do emitente invalida: XX", false},
      {"rules broken", "", [](json::Value& sale) { Member(sale, "total") = Number("1.00"); },
       "{\"erros\":[\"Rejeicao*", false},
      {"wrong password", "",
       [](json::Value& sale) { Member(sale, "senhaCertificado") = String("errada"); },
       "{\"erro\":\"*", false},
      {"authorized late (150)",
       "late",
       {},
       "{\"cstat\":\"150\",\"motivo\":\"Autorizado o uso da NF-e, autorização concedida fora de "
       "prazo\"}",
       true},
      {"HTTP 500", "http500", {}, "{\"erro\":\"*", true},
      {"answer not XML", "malformed", {}, "{\"erro\":\"*", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(SaveFolder());
    report::RecordingPrinter printer({"Caixa"});
    auto parts = MakeParts(printer, c.fault);
    const std::string failure = Failure(*parts, Sale(NextNumber(), c.edit));
    if (c.expected.ends_with("*")) {
      EXPECT_TRUE(failure.starts_with(c.expected.substr(0, c.expected.size() - 1))) << failure;
    } else {
      EXPECT_EQ(failure, c.expected);
    }
    if (failure.starts_with("{")) {
      EXPECT_TRUE(json::ParseJSONValue(failure)) << failure;
    }
    EXPECT_TRUE(printer.jobs().empty());
    EXPECT_EQ(Kept("-nfe.xml").size(), c.sent ? 1u : 0u);
    // 150 is an authorization all the same: its nfeProc is kept.
    EXPECT_EQ(Kept("-procNFe.xml").size(), c.fault == "late" ? 1u : 0u);
  }
}

TEST_F(GerarNfce, ARejectionCarriesTheAuthoritysReason) {
  report::RecordingPrinter printer({"Caixa"});
  auto parts = MakeParts(printer);
  const int nro = NextNumber();
  Gerar(*parts, Sale(nro), false);
  // The same number under another key: another CSC (one the authority knows) gives another cNF.
  const std::string failure = Failure(*parts, Sale(nro, [](json::Value& sale) {
    Member(sale, "csc") = String("0123456789ABCDEF0123");
    Member(sale, "idcsc") = String("2");
  }));
  EXPECT_TRUE(failure.starts_with(
      "{\"erro\":\"Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso [chNFe:"))
      << failure;
}

TEST_F(GerarNfce, TransportFailuresAreErroTexts) {
  report::RecordingPrinter printer({"Caixa"});
  auto untrusted = MakeParts(printer);
  untrusted->target.extra_ca_file.clear();  // the simulator's chain is not in the system store
  auto slow = MakeParts(printer, "delay");
  slow->target.exchange_timeout = std::chrono::milliseconds(1000);
  for (Parts* parts : {untrusted.get(), slow.get()}) {
    const std::string failure = Failure(*parts, Sale(NextNumber()));
    EXPECT_TRUE(failure.starts_with("{\"erro\":\"")) << failure;
    EXPECT_TRUE(json::ParseJSONValue(failure)) << failure;
  }
  EXPECT_TRUE(printer.jobs().empty());
}

TEST_F(GerarNfce, RecoversTheNoteWhenTheAnswerIsLostOrTheSaleComesAgain) {
  report::RecordingPrinter printer({"Caixa"});
  auto dropping = MakeParts(printer, "drop");
  const std::string dropped = Gerar(*dropping, Sale(NextNumber()));
  EXPECT_TRUE(dropped.starts_with("{\"modelo\":\"65\"")) << dropped;

  auto parts = MakeParts(printer);
  const int nro = NextNumber();
  const std::string first = Gerar(*parts, Sale(nro));
  const std::string again = Gerar(*parts, Sale(nro));
  EXPECT_EQ(again, first);
  EXPECT_EQ(printer.jobs().size(), 3u);
}

TEST_F(GerarNfce, APrintingFailureAfterAuthorizationIsTheBareMessage) {
  RefusingPrinter printer;
  auto parts = MakeParts(printer);
  EXPECT_EQ(Failure(*parts, Sale(NextNumber())),
            "Falha ao imprimir em Caixa: impressora rejeitando trabalhos");
  EXPECT_EQ(Kept("-procNFe.xml").size(), 1u);
}

TEST(EmitirNfce, ReadsImpBeforeTheSale) {
  Services services;
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "JSON Invalido!"},
      {R"({"imp":{"nome":"Caixa","margemDir":0}})", "Value 'margemEsq' not found"},
      {R"({"imp":{"nome":"Caixa","margemDir":0,"margemEsq":0,"imprimir":"talvez"}})",
       "Value 'cliente' not found"},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    const platform::Answer answer = EmitirNfce(services.Borrow(), body);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, message);
  }
}

}  // namespace
}  // namespace nfce::testing
