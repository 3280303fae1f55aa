// The dry run on the shipped sample sale: a signed note on stdout, or the rule lines.
#include "nfce/dry_run.h"

#include <gtest/gtest.h>

#include <iostream>

#include "fiscal/signing/signature.h"
#include "sale_fixture.h"
#include "test_support/certificate_bench.h"
#include "test_support/certificate_fixture.h"

namespace nfce::testing {
namespace {

class DryRun : public ::testing::Test {
 protected:
  // The sample sale with this test's certificate, and `from` replaced by `to`.
  std::string SaleFile(const std::string& from = {}, const std::string& to = {}) {
    std::string sale =
        ReadText(std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../../examples/venda.json");
    const std::string path = "/opt/zandova/certificados/empresa.pfx";
    sale.replace(sale.find(path), path.size(), bench_.certificate().pfx.string());
    if (!from.empty()) sale.replace(sale.find(from), from.size(), to);
    const auto file = bench_.folder() / "venda.json";
    WriteText(file, sale);
    return file.string();
  }

  // The independent check: the xmlsec1 command, trusting only the test CA.
  bool XmlsecVerifies(const std::string& xml) {
    const auto file = bench_.folder() / "nfce.xml";
    WriteText(file, xml);
    std::string output;
    const int status = fiscal::testing::RunProgram(
        {"xmlsec1", "--verify", "--trusted-pem", bench_.ca().CertPem().string(), "--id-attr:Id",
         "http://www.portalfiscal.inf.br/nfe:infNFe", file.string()},
        &output);
    if (status != 0) std::cerr << output;
    return status == 0;
  }

  // A certificate authority and the shop's certificate of this test's own.
  test_support::CertificateBench bench_;
};

TEST_F(DryRun, PrintsTheSignedNoteOfTheSampleSale) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = RunNfceXml(SaleFile());
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_TRUE(out.starts_with("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe"));
  EXPECT_TRUE(fiscal::VerifySignature(out.substr(0, out.size() - 1)));
  EXPECT_TRUE(XmlsecVerifies(out));
}

TEST_F(DryRun, PrintsTheRuleLinesOfBrokenTotals) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = RunNfceXml(SaleFile("\"total\": 137.19", "\"total\": 138.19"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(status, 0);
  EXPECT_EQ(out, "");
  // A real that the items do not make is the sale's surcharge; the change the front end
  // computed for the old total no longer agrees, and the line names the sums.
  EXPECT_EQ(err,
            "{\"erros\":[\"Rejeicao 869: Valor do troco incorreto (pagamentos 150.00, vNF 138.19, "
            "vTroco 12.81)\"]}\n");
}

// ZANDOVA_AMBIENTE=2 makes the dry run's note a homologation one, as the service's would be.
TEST_F(DryRun, FollowsTheEnvironmentOfTheService) {
  setenv("ZANDOVA_AMBIENTE", "2", 1);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = RunNfceXml(SaleFile());
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("ZANDOVA_AMBIENTE");
  ASSERT_EQ(status, 0) << err;
  EXPECT_NE(out.find("<tpAmb>2</tpAmb>"), std::string::npos);
  EXPECT_NE(out.find("<xProd>NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL"),
            std::string::npos);
  EXPECT_NE(out.find("<qrCode>https://www.homologacao.nfce.fazenda.sp.gov.br/"), std::string::npos)
      << out;
  EXPECT_NE(out.find("|2|2|1|"), std::string::npos);
  EXPECT_TRUE(XmlsecVerifies(out));
}

TEST_F(DryRun, ReportsLoadingFailures) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"nroNfce\": 4521", "Value 'nroNfce' not found\n"}, {"{\n  \"imp\"", "JSON Invalido!\n"}};
  for (const auto& [from, message] : cases) {
    SCOPED_TRACE(from);
    ::testing::internal::CaptureStderr();
    const int status = RunNfceXml(SaleFile(from, "\"x\": 1"));
    EXPECT_NE(status, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), message);
  }
}

}  // namespace
}  // namespace nfce::testing
