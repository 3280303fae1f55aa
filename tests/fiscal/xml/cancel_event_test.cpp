// The cancellation event as written, signed and checked against the standard's schemas.
#include "fiscal/xml/cancel_event.h"

#include <gtest/gtest.h>

#include "fiscal/signing/schema_validation.h"
#include "fiscal/signing/signature.h"
#include "fiscal/webservice/webservice_messages.h"
#include "test_support/certificate_fixture.h"

namespace fiscal {
namespace {

// One event is filled in, compared with its exact expected text, then signed with a certificate
// from a temporary authority and validated inside the lot message that would carry it. The same
// steps run for a copy whose author is a person, so both forms of identification meet the schema.
// The temporary folder is removed at the end.
const std::filesystem::path kSchemas =
    std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../../data/schemas";

TEST(EventoCancelamento, WritesTheStandardsEventForACompanyOrAPerson) {
  EventoCancelamento evento{.cOrgao = "35",
                            .tpAmb = 1,
                            .CNPJ = "11222333000181",
                            .CPF = "",
                            .chNFe = "35250711222333000181650010000001231839204610",
                            .dhEvento = "2025-07-15T12:50:00-03:00",
                            .nSeqEvento = 1,
                            .nProt = "135250000012345",
                            .xJust = "Cliente desistiu & pediu <outro>"};
  // 54 is "ID" (2) + event type 110111 (6) + access key (44) + sequence padded to two digits (2).
  EXPECT_EQ(EventoId(kTpEventoCancelamento, evento.chNFe, 1).size(), 54u);
  // The empty CPF must leave no element behind, and the reason's &, < and > must come out escaped.
  EXPECT_EQ(
      EventoCancelamentoXml(evento),
      "<evento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><infEvento "
      "Id=\"ID1101113525071122233300018165001000000123183920461001\"><cOrgao>35</cOrgao>"
      "<tpAmb>1</tpAmb><CNPJ>11222333000181</CNPJ><chNFe>35250711222333000181650010000001231839"
      "204610</chNFe><dhEvento>2025-07-15T12:50:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
      "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
      "<descEvento>Cancelamento</descEvento><nProt>135250000012345</nProt><xJust>Cliente desistiu "
      "&amp; pediu &lt;outro&gt;</xJust></detEvento></infEvento></evento>");

  const auto folder = testing::MakeTempFolder("evento");
  testing::TestCa ca(folder);
  const auto files = ca.Issue({.name = "empresa"});
  const auto certificate =
      Certificate::Load(files.pfx, files.password, std::chrono::system_clock::now());
  // Only one of CNPJ and CPF is filled at a time, so the copy clears one before setting the other.
  EventoCancelamento pessoa = evento;
  pessoa.CNPJ.clear();
  pessoa.CPF = "12345678909";
  SchemaCache schemas;
  for (const EventoCancelamento& e : {evento, pessoa}) {
    SCOPED_TRACE(e.CPF);
    const std::string signed_evento =
        SignElement(EventoCancelamentoXml(e), "infEvento", *certificate);
    EXPECT_TRUE(VerifySignature(signed_evento));
    // The schema is that of the whole lot, so the signed event is wrapped first.
    EXPECT_EQ(schemas.Validate(kSchemas, "envEventoCancNFe_v1.00.xsd",
                               EnvEventoMessage("1", signed_evento)),
              std::vector<std::string>{});
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace fiscal
