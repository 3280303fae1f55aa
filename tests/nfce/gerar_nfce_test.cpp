// GerarNfce against the tax-authority simulator over mutual TLS: the answer texts of every
// outcome, what is printed, and what stays in the save folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iomanip>
#include <random>
#include <sstream>

#include "fiscal/receipt/danfe_nfce.h"
#include "fiscal/webservice/webservice_save_folder.h"
#include "json/json.h"
#include "nfce/authority_status.h"
#include "nfce/emission_answers.h"
#include "nfce/note_state.h"
#include "nfce/sale_issue.h"
#include "nfce/sale_service.h"
#include "platform/user_error.h"
#include "report/recording_printer.h"
#include "sale_fixture.h"
#include "test_support/certificate_fixture.h"
#include "test_support/simulator_bench.h"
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
    // The delay fault outlasts the short time-out one case sets, not the usual 30 s.
    bench_ = std::make_unique<test_support::SimulatorBench>(
        std::vector<std::string>{"--delay-ms", "3000"});
  }
  static void TearDownTestSuite() { bench_.reset(); }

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
    fiscal::RespTec resp_tec{};
    // What the route told of the authority's failures: "<doing>: <message>" each.
    std::vector<std::string> authority_failures;
    FiscalServices Borrow() {
      FiscalServices borrowed = services.Borrow();
      borrowed.webservice = target;
      borrowed.printing = &printing;
      borrowed.resp_tec = resp_tec;
      borrowed.authority_failed = [this](std::string_view doing, std::string_view message) {
        authority_failures.push_back(std::string(doing) + ": " + std::string(message));
      };
      return borrowed;
    }
  };
  std::unique_ptr<Parts> MakeParts(report::PrinterBackend& backend, const std::string& fault = {}) {
    auto parts = std::make_unique<Parts>(backend);
    parts->target.base_url = bench_->simulator().Url(fault.empty() ? "" : "/fault/" + fault);
    parts->target.extra_ca_file = bench_->ca().CertPem();
    return parts;
  }

  // The sample sale under a number no other case uses, with this suite's certificate.
  static SaleEdit Sale(int nro, const SaleEdit& more = {}) {
    return [nro, more](json::Value& sale) {
      Member(sale, "caminhoCertificado") = String(bench_->certificate().pfx.string());
      Member(sale, "senhaCertificado") = String(bench_->certificate().password);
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

  // The independent check of a note's signature: the xmlsec1 command, trusting the test CA only.
  static bool XmlsecVerifies(const std::string& xml) {
    const auto file = bench_->folder() / "nfe.xml";
    WriteText(file, xml);
    std::string output;
    const int status = fiscal::testing::RunProgram(
        {"xmlsec1", "--verify", "--trusted-pem", bench_->ca().CertPem().string(), "--id-attr:Id",
         "http://www.portalfiscal.inf.br/nfe:infNFe", file.string()},
        &output);
    if (status != 0) std::cerr << output;
    return status == 0;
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

  static inline std::unique_ptr<test_support::SimulatorBench> bench_;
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
    SaleEdit more = {};             // anything else the sale changes
    fiscal::RespTec resp_tec = {};  // the service's technical responsible
  };
  const std::string card_137_16 = R"([{"tipoReceb":4,"credDeb":"C","vlrTotal":137.16}])";
  // The README's sample sale under the normal regime: the first item taxed at 18 %, a 10 %
  // service charge (11.79) on the sale.
  const std::string sample_items =
      R"([{"cfopDentro":"5102","cst":"000","cstPis":"49","cstCofins":"49","quantidade":1,
           "vlrUnit":89.9,"vlrTotal":89.9,"taxaIcms":18,"vlrIcms":16.18},
          {"cfopDentro":"5405","cest":"0300700","cst":"060","cstPis":"49","cstCofins":"49",
           "quantidade":2,"vlrUnit":6.5,"vlrTotal":13},
          {"cfopDentro":"5102","cst":"040","cstPis":"49","cstCofins":"49","quantidade":2,
           "vlrUnit":12.5,"vlrTotal":25,"vlrDesconto":2.5}])";
  const std::string ten_items = [] {
    std::string items = "[";
    for (int i = 0; i < 10; ++i) {
      items += std::string(i ? "," : "") +
               R"({"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":1,"vlrTotal":1})";
    }
    return items + "]";
  }();
  const std::string long_name(130, 'L');
  const fiscal::RespTec resp_tec{.CNPJ = "11222333000181",
                                 .xContato = "Suporte Zandova",
                                 .email = "suporte@example.com.br",
                                 .fone = "1132567890",
                                 .idCSRT = "01",
                                 .CSRT = "G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO"};
  auto in_parana = [](json::Value& sale) {
    json::Value& empresa = Member(sale, "empresa");
    Member(empresa, "uf") = String("PR");
    Member(empresa, "ibge") = Number("4106902");
    Member(empresa, "cidade") = String("Curitiba");
  };
  const Case cases[] = {
      {"three items of 0.335 write 0.34 each: the cent the total leaves out is a discount",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":0.335,"vlrTotal":0.335},
           {"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":0.335,"vlrTotal":0.335},
           {"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":0.335,"vlrTotal":0.335}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":1.01}])",
       "1.01",
       "0",
       "0",
       "0",
       {"<vProd>0.34</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib>"
        "<vUnTrib>0.335</vUnTrib><vDesc>0.01</vDesc>",
        "<vProd>1.02</vProd>", "<vDesc>0.01</vDesc><vII>", "<vNF>1.01</vNF>", "<vPag>1.01</vPag>"},
       true},
      {"the same with change: the change is what was handed back",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":0.335,"vlrTotal":0.335},
           {"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":0.335,"vlrTotal":0.335},
           {"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":0.335,"vlrTotal":0.335}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":5}])",
       "1.01",
       "3.99",
       "0",
       "0",
       {"<vNF>1.01</vNF>", "<vPag>5.00</vPag>", "<vTroco>3.99</vTroco>"},
       true},
      {"ten items of 1.00 sold for 9.90, paid with 20.00: 10.10 back",
       "S",
       ten_items.c_str(),
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":20}])",
       "9.9",
       "10.1",
       "0",
       "0",
       {"<vDesc>0.10</vDesc><vII>", "<vNF>9.90</vNF>", "<vPag>20.00</vPag>",
        "<vTroco>10.10</vTroco>"},
       true},
      // 18 % of the first item's operation value, 89.90 + the 11.79 surcharge = 101.69: 18.30,
      // not the 16.18 the front end computed on 89.90 alone.
      {"the README's sale in the normal regime: a service charge on a taxed first item",
       "N",
       sample_items.c_str(),
       R"([{"tipoReceb":4,"credDeb":"D","vlrTotal":100},{"tipoReceb":0,"credDeb":"","vlrTotal":50}])",
       "137.19",
       "12.81",
       "11.79",
       "2.5",
       {"<vOutro>11.79</vOutro>",
        "<modBC>3</modBC><vBC>101.69</vBC><pICMS>18.00</pICMS><vICMS>18.30</vICMS>",
        "<ICMSTot><vBC>101.69</vBC><vICMS>18.30</vICMS>", "<vNF>137.19</vNF>",
        "<vTroco>12.81</vTroco>"},
       true},
      // 3 cents off the 137.19 the items make, on the items by what they are worth.
      {"the same sale with the card charged 137.16",
       "N",
       sample_items.c_str(),
       card_137_16.c_str(),
       "137.16",
       "0",
       "11.79",
       "2.5",
       {"<vProd>89.90</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib>"
        "<vUnTrib>89.90</vUnTrib><vDesc>0.02</vDesc><vOutro>11.79</vOutro>",
        "<vBC>101.67</vBC><pICMS>18.00</pICMS><vICMS>18.30</vICMS>", "<vDesc>2.53</vDesc><vII>",
        "<vNF>137.16</vNF>", "<vPag>137.16</vPag>"},
       true},
      // The sale's 5.00 off: the item's own 2.00 and 3.00 more by what each is still worth
      // (8.00 and 20.00): 0.857 and 2.143, the cent of the rounding to the larger remainder.
      {"a sale discount larger than the discounts the items carry",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":10,
            "vlrDesconto":2},
           {"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":20,"vlrTotal":20}])",
       R"([{"tipoReceb":8,"credDeb":"","vlrTotal":25}])",
       "25",
       "0",
       "0",
       "5",
       {"<vDesc>2.86</vDesc>", "<vDesc>2.14</vDesc>", "<vDesc>5.00</vDesc><vII>",
        "<vNF>25.00</vNF>"},
       true},
      {"payments short of the total, refused with the sums",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":10}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":9.9}])",
       "10",
       "0",
       "0",
       "0",
       {"Rejeicao 865: Total dos pagamentos menor que o total da nota (pagamentos 9.90, vNF "
        "10.00, vTroco 0.00)"},
       false},
      {"change that is not what the payments leave, refused with the sums",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":10}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":20}])",
       "10",
       "9",
       "0",
       "0",
       {"Rejeicao 869: Valor do troco incorreto (pagamentos 20.00, vNF 10.00, vTroco 9.00)"},
       false},
      {"more paid than the total and no change",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":10}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":20}])",
       "10",
       "0",
       "0",
       "0",
       {"Rejeicao 866: "},
       false},
      {"a total below zero: a discount larger than the items are worth, refused with the sums",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":10}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":1}])",
       "-5",
       "0",
       "0",
       "0",
       {"Rejeicao 610: Total da NF difere do somatório dos Valores compõe o valor Total da NF "
        "(vNF -5.00; vProd 10.00 - vDesc 10.00 = 0.00)"},
       false},
      {"texts typed with curly quotes, dashes, other letters and blanks fit their fields",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":10,
            "observ":"sem\tcebola\r\n"},
           {"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":5,"vlrTotal":5}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":15}])",
       "15",
       "0",
       "0",
       "0",
       {"<xProd>X-Burguer D&#39;Ajuda</xProd>", "<xProd>Café - expresso</xProd>",
        "<infAdProd>sem cebola</infAdProd>",
        "<xNome>Lanchonete Lódz &quot;Bom&quot; Sabor  Ltda</xNome>", "<xBairro>Centro</xBairro>"},
       true,
       [](json::Value& sale) {
         auto produtos = Member(sale, "produtos").elements();
         Member(produtos[0], "descricao") = String("X-Burguer D\u2019Ajuda ");
         Member(produtos[1], "descricao") = String("Caf\u00e9 \u2013 expresso");
         json::Value& empresa = Member(sale, "empresa");
         Member(empresa, "rzSocial") =
             String("Lanchonete \u0141\u00f3d\u017a \u201cBom\u201d Sabor, Ltda \U0001F354");
         Member(empresa, "bairro") = String("\u00a0Centro\n");
       }},
      {"a product name of 130 characters is cut to the 120 of its field",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":10}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":10}])",
       "10",
       "0",
       "0",
       "0",
       {"<xProd>" + std::string(119, 'L') + "Ç</xProd>"},
       true,
       [&long_name](json::Value& sale) {
         Member(Member(sale, "produtos").elements()[0], "descricao") =
             String(long_name.substr(0, 119) + "\u00c7" + long_name.substr(120));
       }},
      {"a service (CFOP 5933) is refused here",
       "S",
       R"([{"cfopDentro":"5933","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":10,
            "vlrIss":0.5}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":10}])",
       "10",
       "0",
       "0",
       "0",
       {"Item 1: CFOP 5933 (servico sujeito ao ISSQN) nao e emitido em NFC-e"},
       false},
      {"a state that requires the technical responsible, without one",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":10}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":10}])",
       "10",
       "0",
       "0",
       "0",
       {"Rejeicao 972: Obrigatória as informações do responsável técnico (UF PR"},
       false,
       in_parana},
      {"the same state with the technical responsible configured",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":1,"vlrUnit":10,"vlrTotal":10}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":10}])",
       "10",
       "0",
       "0",
       "0",
       {"<infRespTec><CNPJ>11222333000181</CNPJ><xContato>Suporte Zandova</xContato>"
        "<email>suporte@example.com.br</email><fone>1132567890</fone><idCSRT>01</idCSRT>"
        "<hashCSRT>"},
       true,
       in_parana,
       resp_tec},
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
      {"a total above the items' is the sale's surcharge",
       "S",
       R"([{"cfopDentro":"5102","cst":"0","quantidade":4,"vlrUnit":10,"vlrTotal":40}])",
       R"([{"tipoReceb":0,"credDeb":"","vlrTotal":50}])",
       "50",
       "0",
       "0",
       "0",
       {"<vOutro>10.00</vOutro><indTot>", "<vOutro>10.00</vOutro><vNF>50.00</vNF>",
        "<vPag>50.00</vPag>"},
       true},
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = MakeParts(printer);
    parts->resp_tec = c.resp_tec;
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
      if (c.more) c.more(sale);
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
      fiscal::SchemaCache schemas;
      EXPECT_EQ(schemas.Validate(kSchemas, "procNFe_v4.00.xsd", text), std::vector<std::string>{});
      EXPECT_TRUE(XmlsecVerifies(text));
    }
  }
}

// A sale as a front end makes one: items with quantities of three decimals, some discounted, a
// sale discount and a service charge now and then, its total worked out by the front end's own
// rounding (a cent or two away from the items' cents at times), and one to three payments, the
// cash one with change.
struct GeneratedSale {
  std::string produtos, pagamento, simples;
  double total = 0, troco = 0, acrescimo = 0, desconto = 0;
  std::vector<double> payments;
};

std::string Decimal(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

double RoundCents(double value) { return std::round(value * 100) / 100; }

GeneratedSale GenerateSale(std::mt19937& random) {
  auto between = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  GeneratedSale sale;
  const bool normal = between(0, 1) == 1;
  sale.simples = normal ? "N" : "S";
  const int count = between(1, 8);
  double items = 0;
  double item_discounts = 0;
  sale.produtos = "[";
  for (int i = 0; i < count; ++i) {
    const double quantidade = between(1, 5000) / 1000.0;
    const double unit = between(1, 15000) / 100.0;
    const double value = quantidade * unit;  // the front end's, unrounded
    const double discount = between(0, 3) == 0 ? RoundCents(value * between(1, 30) / 100.0) : 0;
    items += RoundCents(value);
    item_discounts += discount;
    std::string item = R"({"cfopDentro":"5102","cst":"000","cstPis":"49","cstCofins":"49",)";
    if (normal && between(0, 2) == 0) {
      item = R"({"cfopDentro":"5405","cest":"0300700","cst":"060","cstPis":"49","cstCofins":"49",)";
    } else if (normal) {
      // The front end's ICMS on its own value, without the sale's discount or surcharge.
      item +=
          R"("taxaIcms":18,"vlrIcms":)" + Decimal(RoundCents((value - discount) * 0.18), 2) + ",";
    }
    sale.produtos += std::string(i ? "," : "") + item + R"("quantidade":)" +
                     Decimal(quantidade, 3) + R"(,"vlrUnit":)" + Decimal(unit, 2) +
                     R"(,"vlrTotal":)" + Decimal(value, 6) + R"(,"vlrDesconto":)" +
                     Decimal(discount, 2) + "}";
  }
  sale.produtos += "]";
  sale.desconto = item_discounts + (between(0, 3) == 0 ? between(1, 500) / 100.0 : 0);
  sale.desconto = std::min(sale.desconto, RoundCents(items * 0.5));
  sale.desconto = std::max(sale.desconto, item_discounts);
  sale.acrescimo = between(0, 2) == 0 ? RoundCents((items - sale.desconto) * 0.1) : 0;
  const int drift = between(0, 3) == 0 ? between(-3, 3) : 0;  // the front end's own rounding
  sale.total = std::max(0.01, RoundCents(items - sale.desconto + sale.acrescimo + drift / 100.0));
  // Card and PIX pay their part exactly; the cash, last, rounds up to whole reais with change.
  const int kinds = between(1, 3);
  double left = sale.total;
  sale.pagamento = "[";
  for (int k = 0; k < kinds; ++k) {
    const bool last = k == kinds - 1;
    double part = last ? left : RoundCents(left * between(10, 60) / 100.0);
    if (part <= 0) part = 0.01;
    std::string kind = R"({"tipoReceb":4,"credDeb":"C","vlrTotal":)";
    if (last && between(0, 1) == 0) {
      kind = R"({"tipoReceb":0,"credDeb":"","vlrTotal":)";
      const double paid = std::ceil(part) + between(0, 1) * 10;
      sale.troco = RoundCents(paid - part);
      part = paid;
    } else if (k == 1) {
      kind = R"({"tipoReceb":8,"credDeb":"","vlrTotal":)";
    }
    sale.pagamento += std::string(k ? "," : "") + kind + Decimal(part, 2) + "}";
    sale.payments.push_back(RoundCents(part));
    left = RoundCents(left - part);
  }
  sale.pagamento += "]";
  return sale;
}

// Cents of an amount of the note.
int64_t CentsOf(fiscal::Fixed4 value) { return value.RoundedToCents().units / 100; }

// Every total rule of the standard, worked out here on the note as built, apart from the
// service's own sums.
std::vector<std::string> BrokenTotals(const fiscal::NFe& nfe) {
  std::vector<std::string> broken;
  int64_t vBC = 0, vICMS = 0, vProd = 0, vDesc = 0, vOutro = 0, vPIS = 0, vCOFINS = 0;
  for (const fiscal::Det& det : nfe.det) {
    const fiscal::Prod& p = det.prod;
    const int64_t product = std::llround(p.qCom.ToDouble() * p.vUnCom * 100);
    if (std::llabs(CentsOf(p.vProd) - product) > 1) broken.push_back("629");
    if (CentsOf(p.vDesc) > CentsOf(p.vProd)) broken.push_back("483");
    if (det.icms.CST == "00") {
      const int64_t expected =
          std::llround(CentsOf(det.icms.vBC) * det.icms.pICMS.ToDouble() / 100.0);
      if (std::llabs(CentsOf(det.icms.vICMS) - expected) > 1) broken.push_back("528");
      vBC += CentsOf(det.icms.vBC);
      vICMS += CentsOf(det.icms.vICMS);
    }
    vProd += CentsOf(p.vProd);
    vDesc += CentsOf(p.vDesc);
    vOutro += CentsOf(p.vOutro);
    vPIS += CentsOf(det.pis.value);
    vCOFINS += CentsOf(det.cofins.value);
  }
  const fiscal::IcmsTot& t = nfe.total.ICMSTot;
  const std::pair<const char*, bool> totals[] = {
      {"531", CentsOf(t.vBC) != vBC},
      {"532", CentsOf(t.vICMS) != vICMS},
      {"564", CentsOf(t.vProd) != vProd},
      {"537", CentsOf(t.vDesc) != vDesc},
      {"604", CentsOf(t.vOutro) != vOutro},
      {"602", CentsOf(t.vPIS) != vPIS},
      {"603", CentsOf(t.vCOFINS) != vCOFINS},
      {"610", CentsOf(t.vNF) != vProd - vDesc + vOutro + CentsOf(t.vST)}};
  for (const auto& [code, differs] : totals) {
    if (differs) broken.push_back(code);
  }
  int64_t paid = 0;
  for (const fiscal::DetPag& det : nfe.pag.detPag) paid += CentsOf(det.vPag);
  const int64_t troco = CentsOf(nfe.pag.vTroco);
  if (paid < CentsOf(t.vNF)) broken.push_back("865");
  if (paid > CentsOf(t.vNF) && troco == 0) broken.push_back("866");
  if (troco != 0 && troco != paid - CentsOf(t.vNF)) broken.push_back("869");
  return broken;
}

// Generated sales: every note our checks pass holds every total rule, and states the sale's own
// total, payments and change. Some of them go to the simulator, whose rules are the authority's.
TEST_F(GerarNfce, GeneratedSalesStateWhatWasPaidAndHoldEveryTotalRule) {
  std::mt19937 random(20261214);
  report::RecordingPrinter printer({"Caixa"});
  auto parts = MakeParts(printer);
  constexpr int kSales = 300;
  constexpr int kSentEvery = 30;
  int passed = 0;
  for (int n = 0; n < kSales; ++n) {
    const GeneratedSale g = GenerateSale(random);
    const std::string shown = g.produtos + " " + g.pagamento + " total " + Decimal(g.total, 2) +
                              " troco " + Decimal(g.troco, 2) + " acrescimo " +
                              Decimal(g.acrescimo, 2) + " desconto " + Decimal(g.desconto, 2);
    SCOPED_TRACE(shown);
    const SaleEdit edit = Sale(NextNumber(), [&g](json::Value& sale) {
      Member(Member(sale, "empresa"), "simples") = String(g.simples);
      json::Value produtos = *json::ParseJSONValue(g.produtos);
      int code = 0;
      for (json::Value& item : produtos.elements()) {
        Member(item, "codProd") = String(std::to_string(++code));
        Member(item, "descricao") = String("Item " + std::to_string(code));
        Member(item, "unidade") = String("UN");
      }
      Member(sale, "produtos") = std::move(produtos);
      Member(sale, "pagamento") = *json::ParseJSONValue(g.pagamento);
      Member(sale, "total") = Number(Decimal(g.total, 2));
      Member(sale, "troco") = Number(Decimal(g.troco, 2));
      Member(sale, "acrescimo") = Number(Decimal(g.acrescimo, 2));
      Member(sale, "desconto") = Number(Decimal(g.desconto, 2));
    });
    TNfce nfce(parts->Borrow());
    auto body = LoadSale("venda_simples.json");
    edit(*body);
    nfce.CarregaDados(std::move(body));
    const SignedNote note = nfce.SignNote();
    // Every generated sale is one a shop makes: none may be refused.
    EXPECT_EQ(note.erros, "");
    if (!note.erros.empty()) continue;
    ++passed;
    const fiscal::NFe& nfe = nfce.Component().Notes().front();
    EXPECT_EQ(BrokenTotals(nfe), std::vector<std::string>{});
    EXPECT_EQ(CentsOf(nfe.total.ICMSTot.vNF), std::llround(g.total * 100));
    EXPECT_NE(note.xml.find("<vNF>" + Decimal(g.total, 2) + "</vNF>"), std::string::npos);
    ASSERT_EQ(nfe.pag.detPag.size(), g.payments.size());
    for (size_t i = 0; i < g.payments.size(); ++i) {
      EXPECT_EQ(CentsOf(nfe.pag.detPag[i].vPag), std::llround(g.payments[i] * 100));
    }
    EXPECT_EQ(CentsOf(nfe.pag.vTroco), std::llround(g.troco * 100));
    if (n % kSentEvery == 0) {
      const auto answer = json::ParseJSONValue(Gerar(*parts, edit, false));
      ASSERT_TRUE(answer);
      EXPECT_NE(json::GetValue<std::string>(*answer, "xml").find("<cStat>100</cStat>"),
                std::string::npos);
    }
  }
  EXPECT_EQ(passed, kSales);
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
    bool sent;             // the note reached the authority and is kept; the failure is its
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
    EXPECT_TRUE(Kept("-procNFe.xml").empty());
    // Only what the authority did (or did not) answer is the authority's failure.
    if (c.sent) {
      const std::string message =
          json::GetValue<std::string>(*json::ParseJSONValue(failure), "erro");
      EXPECT_EQ(parts->authority_failures, std::vector<std::string>{"sale: " + message});
    } else {
      EXPECT_EQ(parts->authority_failures, std::vector<std::string>{});
    }
  }
}

// 150, authorized out of time, is an authorization: answered, printed and kept like 100, so that
// the front end has the key and the XML to reprint or cancel it, and never issues the sale again.
TEST_F(GerarNfce, ALateAuthorizationIsAnsweredAsIssuedAndPrinted) {
  report::RecordingPrinter printer({"Caixa"});
  auto parts = MakeParts(printer, "late");
  const std::string answer = Gerar(*parts, Sale(NextNumber()));
  ASSERT_TRUE(answer.starts_with("{\"modelo\":\"65\",\"chave\":\"")) << answer;
  const auto parsed = json::ParseJSONValue(answer);
  ASSERT_TRUE(parsed) << answer;
  EXPECT_EQ(json::GetValue<std::string>(*parsed, "status"), "enviado");
  const std::string chave = json::GetValue<std::string>(*parsed, "chave");
  const std::string xml = json::GetValue<std::string>(*parsed, "xml");
  EXPECT_NE(xml.find("<cStat>150</cStat>"), std::string::npos) << xml;
  ASSERT_EQ(Kept("-procNFe.xml").size(), 1u);
  EXPECT_EQ(Kept("-procNFe.xml")[0], chave + "-procNFe.xml");
  ASSERT_EQ(printer.jobs().size(), 1u);
  EXPECT_EQ(printer.jobs()[0].job.title, "NFCe-" + chave);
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
  ASSERT_EQ(parts->authority_failures.size(), 1u);
  EXPECT_TRUE(parts->authority_failures[0].starts_with(
      "sale: Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso [chNFe:"))
      << parts->authority_failures[0];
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

// With contingency on, a sale goes offline only when nothing of its note can have reached the
// authority: a note that found no connection is set aside as never sent and its number issued
// offline (once: the same sale again is that note); a note sent without an answer keeps its
// number out of contingency, as the authority may have authorized it.
TEST_F(GerarNfce, ContingencyNeverIssuesOfflineANumberThatMayBeAtTheAuthority) {
  report::RecordingPrinter printer({"Caixa"});
  auto unreachable = MakeParts(printer);
  unreachable->target.base_url = "https://127.0.0.1:1";  // nothing listens there
  unreachable->target.uf = "SP";
  // The status service answered a moment ago: the sale goes on to send, and finds no one.
  AuthorityStatus status;
  status.Report(unreachable->target, Availability::kInService);
  FiscalServices fiscal = unreachable->Borrow();
  fiscal.authority_status = &status;
  const SaleService sales(
      fiscal, unreachable->printing, [] { return true; }, ContingencySettings{.enabled = true});
  auto sell = [&](int nro) {
    auto sale = LoadSale("venda_simples.json");
    Sale(nro)(*sale);
    return SaleRouteAnswer([&](const json::RequestBody& body) { return sales.Sell(body); },
                           json::ToJSON(*sale));
  };

  const int offline = NextNumber();
  const platform::Answer issued = sell(offline);
  ASSERT_EQ(issued.status, 200) << issued.body;
  const auto answer = json::ParseJSONValue(issued.body);
  ASSERT_TRUE(answer) << issued.body;
  EXPECT_EQ(json::GetValue<std::string>(*answer, "status"), "contingencia");
  const std::string chave = json::GetValue<std::string>(*answer, "chave");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_EQ(chave[34], '9');
  const auto set_aside = ReadNoteStateFile(SaveFolder(), KeyWithEmissionForm(chave, 1));
  ASSERT_TRUE(set_aside);
  EXPECT_EQ(set_aside->status, NoteStatus::kIssued);
  EXPECT_TRUE(set_aside->xMotivo.starts_with("Nao enviada: ")) << set_aside->xMotivo;
  const auto pending = ReadNoteStateFile(SaveFolder(), chave);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->status, NoteStatus::kContingencyPending);
  EXPECT_EQ(printer.jobs().size(), 2u);  // the consumer's and the establishment's
  EXPECT_EQ(sell(offline).body, issued.body);
  // Its state refused by the disk last time: the kept note (told apart here by its reason) is
  // the sale's, never signed a second time.
  const auto kept = fiscal::SaveFolder(SaveFolder(), unreachable->services.clock)
                        .Matching(chave + "-", "-nfe.xml");
  ASSERT_EQ(kept.size(), 1u);
  std::string earlier = ReadText(kept[0]);
  const std::string reason = "Sem comunicação";
  earlier.replace(earlier.find(reason), reason.size(), "Sem comunicacao");
  WriteText(kept[0], earlier);
  std::filesystem::remove(SaveFolder() / NoteStateFileName(chave));
  EXPECT_NE(sell(offline).body.find("Sem comunicacao com a SEFAZ"), std::string::npos);
  EXPECT_TRUE(ReadNoteStateFile(SaveFolder(), chave));

  // No answer in time: the note may be authorized under its number.
  auto slow = MakeParts(printer, "delay");
  slow->target.exchange_timeout = std::chrono::milliseconds(1000);
  const int unanswered = NextNumber();
  ASSERT_NE(Failure(*slow, Sale(unanswered)), "");
  const size_t printed = printer.jobs().size();
  const platform::Answer refused = sell(unanswered);
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("enviada a SEFAZ sem resposta"), std::string::npos) << refused.body;
  EXPECT_EQ(printer.jobs().size(), printed);
}

TEST(IssueOnline, ReadsImpBeforeTheSale) {
  Services services;
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "JSON Invalido!"},
      {R"({"imp":{"nome":"Caixa","margemDir":0}})", "Value 'margemEsq' not found"},
      {R"({"imp":{"nome":"Caixa","margemDir":0,"margemEsq":0,"imprimir":"talvez"}})",
       "Value 'cliente' not found"},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    const platform::Answer answer = SaleRouteAnswer(
        [&](const json::RequestBody& sale) { return IssueOnline(services.Borrow(), sale); }, body);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, message);
  }
}

}  // namespace
}  // namespace nfce::testing
