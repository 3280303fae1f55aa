// Both sample sales signed and validated as an emission would, checked by the official
// schemas and, independently, by the xmlsec1 command.
#include <gtest/gtest.h>

#include <fstream>

#include "fiscal/document/access_key.h"
#include "fiscal/document/qr_code.h"
#include "fiscal/signing/signature.h"
#include "fiscal/webservice/webservice_authorization.h"
#include "platform/user_error.h"
#include "sale_fixture.h"
#include "test_support/between.h"
#include "test_support/certificate_fixture.h"

namespace nfce::testing {
namespace {

class SignedNote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = std::make_unique<fiscal::testing::TestCa>(fiscal::testing::MakeTempFolder("nfce"));
    modern_ = ca_->Issue({.name = "moderno"});
    legacy_ = ca_->Issue(
        {.name = "legado", .field = fiscal::testing::CnpjField::IcpBrasil, .legacy = true});
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(ca_->Folder());
    ca_.reset();
  }

  static SaleEdit WithCertificate(const fiscal::testing::CertificateFiles& files) {
    return [&files](json::Value& sale) {
      Member(sale, "caminhoCertificado") = String(files.pfx.string());
      Member(sale, "senhaCertificado") = String(files.password);
    };
  }

  static bool XmlsecVerifies(const std::string& xml) {
    const auto file = ca_->Folder() / "nfce.xml";
    std::ofstream(file, std::ios::binary) << xml;
    std::string output;
    const int status = fiscal::testing::RunProgram(
        {"xmlsec1", "--verify", "--trusted-pem", ca_->CertPem().string(), "--id-attr:Id",
         "http://www.portalfiscal.inf.br/nfe:infNFe", file.string()},
        &output);
    if (status != 0) std::cerr << output;
    return status == 0;
  }

  static inline std::unique_ptr<fiscal::testing::TestCa> ca_;
  static inline fiscal::testing::CertificateFiles modern_, legacy_;
};

TEST_F(SignedNote, BothSalesSignValidateAndPassTheRules) {
  const std::pair<const char*, const fiscal::testing::CertificateFiles*> cases[] = {
      {"venda_simples.json", &modern_}, {"venda_normal.json", &legacy_}};
  for (const auto& [sale, files] : cases) {
    SCOPED_TRACE(sale);
    Services services(std::chrono::system_clock::now());
    auto nfce = LoadedNfce(services, sale, WithCertificate(*files));
    const auto note = nfce->SignNote();  // throws on a schema failure
    EXPECT_EQ(note.erros, "");
    EXPECT_EQ(note.xml.find("<infNFeSupl><qrCode>"), note.xml.find("</infNFe>") + 9);
    EXPECT_TRUE(note.xml.ends_with("</Signature></NFe>"));
    EXPECT_EQ(note.xml.find('\n'), std::string::npos);
    EXPECT_TRUE(fiscal::VerifySignature(note.xml));
    EXPECT_TRUE(XmlsecVerifies(note.xml));
  }
}

// Offline: tpEmis 9 in ide and in the key (its digit and Id computed again), dhCont as dhEmi
// and the reason, signed and valid; the QR code in its offline form, from the final digest.
TEST_F(SignedNote, AnOfflineNoteCarriesItsFormAndTheOfflineQrCode) {
  Services services(std::chrono::system_clock::now());
  auto online = LoadedNfce(services, "venda_simples.json", WithCertificate(modern_));
  const std::string normal_key = online->PrepareNote(fiscal::EmissionForm::teNormal).chave;
  auto nfce = LoadedNfce(services, "venda_simples.json", WithCertificate(modern_));
  const PreparedNote note =
      nfce->PrepareNote(fiscal::EmissionForm::teOffLine, "Sem comunicação com a SEFAZ");
  const std::string& key = note.chave;
  ASSERT_EQ(key.size(), 44u);
  EXPECT_EQ(key[34], '9');
  EXPECT_EQ(key.substr(0, 34), normal_key.substr(0, 34));  // the same number and series
  EXPECT_EQ(key.substr(35, 8), normal_key.substr(35, 8));  // and cNF
  EXPECT_EQ(key.back() - '0', fiscal::Modulo11CheckDigit(key.substr(0, 43)));
  EXPECT_EQ(KeyWithEmissionForm(normal_key, 9), key);
  const std::string& xml = note.xml;
  EXPECT_NE(xml.find("Id=\"NFe" + key + "\""), std::string::npos);
  EXPECT_NE(xml.find("<tpEmis>9</tpEmis><cDV>" + key.substr(43) + "</cDV>"), std::string::npos);
  const std::string dh_emi = test_support::Between(xml, "<dhEmi>", "</dhEmi>");
  EXPECT_NE(xml.find("<verProc>1.0.0.0</verProc><dhCont>" + dh_emi +
                     "</dhCont><xJust>Sem comunicação com a SEFAZ</xJust></ide>"),
            std::string::npos)
      << xml;
  EXPECT_TRUE(fiscal::VerifySignature(xml));
  EXPECT_TRUE(XmlsecVerifies(xml));
  EXPECT_EQ(services.schemas.Validate(fiscal::DefaultNFeSettings().Files.PathSchemas,
                                      "nfe_v4.00.xsd", xml),
            std::vector<std::string>{});

  const std::string digest = fiscal::DigestValueOf(xml);
  const std::string parameters = fiscal::QrCodeOfflineParameters(
      key, 1, dh_emi.substr(8, 2), test_support::Between(xml, "<vNF>", "</vNF>"), digest, "1");
  const std::string qr = test_support::Between(xml, "<qrCode>", "</qrCode>");
  EXPECT_TRUE(
      qr.ends_with("?p=" + parameters + "|" +
                   fiscal::QrCodeOfflineHash(parameters, "A1B2C3D4E5F6G7H8I9J0K1L2M3N4O5P6Q7R8")))
      << qr;
  EXPECT_LT(xml.find("</infNFe><infNFeSupl>"), xml.find("<Signature"));
}

TEST_F(SignedNote, EveryTaxGroupWeWriteValidates) {
  struct Codes {
    const char* sale;
    const char* cst;
    const char* csosn;
    const char* pis;
  };
  const Codes cases[] = {
      {"venda_normal.json", "000", "", "01"}, {"venda_normal.json", "010", "", "02"},
      {"venda_normal.json", "020", "", "03"}, {"venda_normal.json", "030", "", "05"},
      {"venda_normal.json", "040", "", "49"}, {"venda_normal.json", "041", "", "99"},
      {"venda_normal.json", "050", "", "09"}, {"venda_normal.json", "051", "", "70"},
      {"venda_normal.json", "870", "", "98"}, {"venda_normal.json", "090", "", "01"},
      {"venda_normal.json", "60", "", "01"},  {"venda_simples.json", "0", "103", ""},
      {"venda_simples.json", "0", "201", ""}, {"venda_simples.json", "0", "202", ""},
      {"venda_simples.json", "0", "203", ""}, {"venda_simples.json", "0", "300", ""},
      {"venda_simples.json", "0", "400", ""}, {"venda_simples.json", "0", "900", ""}};
  for (const Codes& c : cases) {
    SCOPED_TRACE(std::string(c.cst) + "/" + c.csosn + "/" + c.pis);
    Services services(std::chrono::system_clock::now());
    auto nfce = LoadedNfce(services, c.sale, [&](json::Value& sale) {
      WithCertificate(modern_)(sale);
      json::Value& item = Member(sale, "produtos").elements()[0];
      Member(item, "cst") = String(c.cst);
      Member(item, "csosn") = String(c.csosn);
      Member(item, "cstPis") = String(c.pis);
      Member(item, "cstCofins") = String(c.pis);
      // CST 20 is a reduced base: the item's base below its value.
      if (std::string_view(c.cst) == "020") Member(item, "vlrBaseIcms") = Number("60");
    });
    EXPECT_NO_THROW(nfce->SignNote());
  }
}

TEST_F(SignedNote, CertificateOfAnotherCompanyBreaksRule213) {
  const auto other = ca_->Issue({.name = "outra", .cnpj = "99888777000162"});
  Services services(std::chrono::system_clock::now());
  auto nfce = LoadedNfce(services, "venda_simples.json", WithCertificate(other));
  EXPECT_EQ(nfce->SignNote().erros,
            "Rejeicao 213: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital");
}

TEST_F(SignedNote, SchemaFailureNamesTheElement) {
  Services services(std::chrono::system_clock::now());
  auto nfce = LoadedNfce(services, "venda_simples.json", [&](json::Value& sale) {
    WithCertificate(modern_)(sale);
    Member(Member(sale, "empresa"), "inscEst") = String("");
  });
  try {
    nfce->SignNote();
    FAIL() << "an empty IE passed the schema";
  } catch (const platform::UserError& e) {
    EXPECT_NE(std::string(e.what()).find("IE"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace nfce::testing
