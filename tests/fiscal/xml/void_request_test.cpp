// The request that voids a range, as written, signed and checked against the standard's
// schema, and the authority's rules checked before anything is signed.
#include "fiscal/xml/void_request.h"

#include <gtest/gtest.h>

#include "fiscal/component/numbering_void.h"
#include "fiscal/signing/schema_validation.h"
#include "fiscal/signing/signature.h"
#include "test_support/certificate_fixture.h"

namespace fiscal {
namespace {

const std::filesystem::path kSchemas =
    std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../../data/schemas";

VoidRequest Range() {
  return {.cUF = "35",
          .tpAmb = 2,
          .ano = 26,
          .CNPJ = "11222333000181",
          .mod = "65",
          .serie = 1,
          .nNFIni = 12,
          .nNFFin = 14,
          .xJust = "Falha no sistema & numeros <pulados>"};
}

TEST(VoidRequest, WritesTheStandardsRequestThatPassesTheSchemaOnceSigned) {
  const VoidRequest range = Range();
  EXPECT_EQ(VoidRequestId(range), "ID35261122233300018165001000000012000000014");
  EXPECT_EQ(VoidFilePrefix(range).size(), 41u);
  EXPECT_EQ(InutNFeXml(range),
            "<inutNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><infInut "
            "Id=\"ID35261122233300018165001000000012000000014\"><tpAmb>2</tpAmb>"
            "<xServ>INUTILIZAR</xServ><cUF>35</cUF><ano>26</ano><CNPJ>11222333000181</CNPJ>"
            "<mod>65</mod><serie>1</serie><nNFIni>12</nNFIni><nNFFin>14</nNFFin><xJust>Falha no "
            "sistema &amp; numeros &lt;pulados&gt;</xJust></infInut></inutNFe>");

  const auto folder = testing::MakeTempFolder("inut");
  testing::TestCa ca(folder);
  const auto files = ca.Issue({.name = "empresa"});
  const auto certificate =
      Certificate::Load(files.pfx, files.password, std::chrono::system_clock::now());
  SchemaCache schemas;
  const std::string signed_inut = SignElement(InutNFeXml(range), "infInut", *certificate);
  EXPECT_TRUE(VerifySignature(signed_inut));
  EXPECT_EQ(schemas.Validate(kSchemas, "inutNFe_v4.00.xsd", signed_inut),
            std::vector<std::string>{});
  // Unsigned, or with a series and numbers the layout does not take, the schema refuses it.
  EXPECT_FALSE(schemas.Validate(kSchemas, "inutNFe_v4.00.xsd", InutNFeXml(range)).empty());
  VoidRequest zero = range;
  zero.nNFIni = 0;
  EXPECT_FALSE(schemas
                   .Validate(kSchemas, "inutNFe_v4.00.xsd",
                             SignElement(InutNFeXml(zero), "infInut", *certificate))
                   .empty());
  std::filesystem::remove_all(folder);
}

TEST(VoidRequest, TheAuthoritysRulesAreCheckedBeforeSigning) {
  const struct {
    const char* name;
    void (*change)(VoidRequest&);
    std::string refusal;  // its start; empty: accepted
  } cases[] = {
      {"as it is", [](VoidRequest&) {}, ""},
      {"one number", [](VoidRequest& r) { r.nNFFin = r.nNFIni; }, ""},
      {"reason of 14 characters once cleaned",
       [](VoidRequest& r) { r.xJust = "  quatorze  letr "; }, "Justificativa"},
      {"reason of 15 accented characters", [](VoidRequest& r) { r.xJust = "ééééééééééééééé"; }, ""},
      {"reason of 256 characters", [](VoidRequest& r) { r.xJust = std::string(256, 'x'); },
       "Justificativa"},
      {"first above the last", [](VoidRequest& r) { r.nNFIni = 15; }, "Faixa inicial"},
      {"number zero", [](VoidRequest& r) { r.nNFIni = 0; }, "Numeracao"},
      {"number of ten digits", [](VoidRequest& r) { r.nNFFin = 1'000'000'000; }, "Numeracao"},
      {"series 1000", [](VoidRequest& r) { r.serie = 1000; }, "Serie"},
      {"a later year", [](VoidRequest& r) { r.ano = 27; }, "Ano de inutilizacao nao pode ser sup"},
      {"before 2006", [](VoidRequest& r) { r.ano = 5; }, "Ano de inutilizacao nao pode ser inf"},
      {"model 55", [](VoidRequest& r) { r.mod = "55"; }, "Modelo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoidRequest range = Range();
    c.change(range);
    const std::string refusal = VoidRuleRefusal(range, 2026);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_EQ(refusal.substr(0, c.refusal.size()), c.refusal) << refusal;
    }
  }
}

}  // namespace
}  // namespace fiscal
