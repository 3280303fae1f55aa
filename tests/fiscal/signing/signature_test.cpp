// Enveloped signatures checked by our verifier and, independently, by the xmlsec1 command.
#include "fiscal/signing/signature.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/user_error.h"
#include "test_support/certificate_fixture.h"

namespace fiscal {
namespace {

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string MinimalNote() {
  return ReadText(std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "fiscal/crypto/nfce_minimal.xml");
}

constexpr const char* kEvent =
    "<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><idLote>1</idLote>"
    "<evento versao=\"1.00\"><infEvento Id=\"ID1101113525071122233300018165001000000123183920461"
    "001\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chNFe>352507112223330"
    "00181650010000001231839204610</chNFe><dhEvento>2025-07-15T12:50:00-03:00</dhEvento><tpEvent"
    "o>110111</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao="
    "\"1.00\"><descEvento>Cancelamento</descEvento><nProt>135250000012345</nProt><xJust>PEDIDO C"
    "ANCELADO PELO CLIENTE</xJust></detEvento></infEvento></evento></envEvento>";

class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = std::make_unique<testing::TestCa>(testing::MakeTempFolder("sign"));
    modern_ = ca_->Issue({.name = "moderno"});
    legacy_ = ca_->Issue({.name = "legado", .legacy = true});
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(ca_->Folder());
    ca_.reset();
  }

  // The independent check: the xmlsec1 command, trusting only our test CA. Empty when the
  // signature verifies, else the command's report.
  static std::string XmlsecVerify(const std::string& xml, const std::string& id_element) {
    const auto file = ca_->Folder() / "assinado.xml";
    std::ofstream(file, std::ios::binary) << xml;
    std::string output;
    const int status = testing::RunProgram(
        {"xmlsec1", "--verify", "--trusted-pem", ca_->CertPem().string(), "--id-attr:Id",
         "http://www.portalfiscal.inf.br/nfe:" + id_element, file.string()},
        &output);
    return status == 0 ? std::string{} : output + "(exit " + std::to_string(status) + ")";
  }

  static std::shared_ptr<const Certificate> Load(const testing::CertificateFiles& files) {
    return Certificate::Load(files.pfx, files.password, std::chrono::system_clock::now());
  }

  static inline std::unique_ptr<testing::TestCa> ca_;
  static inline testing::CertificateFiles modern_, legacy_;
};

TEST_F(SignatureTest, SignsTheNoteAsTheStandardAsks) {
  for (const auto* files : {&modern_, &legacy_}) {
    SCOPED_TRACE(files->pfx.string());
    const auto certificate = Load(*files);
    const std::string note = MinimalNote();
    const std::string signed_note = SignElement(note, "infNFe", *certificate);

    // The note's own bytes stay; the Signature closes NFe, after infNFeSupl.
    const std::string open = note.substr(0, note.size() - 6);
    ASSERT_EQ(signed_note.substr(0, open.size()), open);
    const std::string signature = signed_note.substr(open.size());
    const std::string expected_head =
        "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
        "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
        "<Reference URI=\"#NFe35250711222333000181650010000001231839204610\"><Transforms>"
        "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
        "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
        "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue>";
    EXPECT_EQ(signature.substr(0, expected_head.size()), expected_head);
    const std::string expected_tail = "</X509Certificate></X509Data></KeyInfo></Signature></NFe>";
    EXPECT_EQ(signature.substr(signature.size() - expected_tail.size()), expected_tail);
    EXPECT_NE(signature.find("<KeyInfo><X509Data><X509Certificate>" + certificate->DerBase64()),
              std::string::npos);
    EXPECT_EQ(signature.find('\n'), std::string::npos);

    EXPECT_TRUE(VerifySignature(signed_note));
    EXPECT_EQ(XmlsecVerify(signed_note, "infNFe"), "");
  }
}

TEST_F(SignatureTest, KeepsUtf8TextAndSignsEvents) {
  const auto certificate = Load(modern_);
  std::string note = MinimalNote();
  note.replace(note.find("MESA 12"), 7, "MESA 12 CAFÉ D'ÁGUA &amp; PÃO");
  const std::string signed_note = SignElement(note, "infNFe", *certificate);
  EXPECT_NE(signed_note.find("MESA 12 CAFÉ D'ÁGUA &amp; PÃO"), std::string::npos);
  EXPECT_EQ(XmlsecVerify(signed_note, "infNFe"), "");

  // The event's Signature closes evento, right after infEvento.
  const std::string signed_event = SignElement(kEvent, "infEvento", *certificate);
  EXPECT_NE(
      signed_event.find("</infEvento><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"),
      std::string::npos);
  EXPECT_NE(signed_event.find("</Signature></evento></envEvento>"), std::string::npos);
  EXPECT_NE(signed_event.find("URI=\"#ID110111352507112223330001816500100000012318392046100"
                              "1\""),
            std::string::npos);
  EXPECT_TRUE(VerifySignature(signed_event));
  EXPECT_EQ(XmlsecVerify(signed_event, "infEvento"), "");
}

TEST_F(SignatureTest, VerifierRejectsTamperedAndUnsignedDocuments) {
  const auto certificate = Load(modern_);
  const std::string signed_note = SignElement(MinimalNote(), "infNFe", *certificate);
  std::string tampered = signed_note;
  tampered.replace(tampered.find("<vNF>25.00</vNF>"), 16, "<vNF>2.50</vNF>");
  // A second infNFe with the same Id would let the signature cover another element.
  std::string duplicated = signed_note;
  duplicated.insert(duplicated.find("<infNFeSupl>"),
                    "<infNFe Id=\"NFe35250711222333000181650010000001231839204610\"/>");
  const std::string cases[] = {tampered, duplicated, MinimalNote(), "<nao", ""};
  for (const auto& xml : cases) {
    EXPECT_FALSE(VerifySignature(xml)) << xml.substr(0, 80);
  }
  EXPECT_NE(XmlsecVerify(tampered, "infNFe"), "");
}

TEST_F(SignatureTest, SignsAndVerifiesFromManyThreadsAtOnce) {
  const auto certificate = Load(modern_);
  std::string note = MinimalNote();
  std::vector<std::string> signed_notes(8);
  std::vector<int> verified(signed_notes.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < signed_notes.size(); ++i) {
    threads.emplace_back([&, i] {
      signed_notes[i] = SignElement(note, "infNFe", *certificate);
      verified[i] = VerifySignature(signed_notes[i]);
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < signed_notes.size(); ++i) {
    EXPECT_TRUE(verified[i]) << i;
    EXPECT_EQ(signed_notes[i], signed_notes[0]) << i;  // RSA PKCS#1 v1.5 is deterministic
  }
}

TEST_F(SignatureTest, FailsClearlyOnBadInput) {
  const auto certificate = Load(modern_);
  const std::pair<std::string, std::string> cases[] = {
      {"<nao xml", "XML a assinar invalido"},
      {"<NFe><outro/></NFe>", "Elemento infNFe nao encontrado no XML a assinar"},
      {"<NFe><infNFe/></NFe>", "Elemento infNFe sem atributo Id"},
  };
  for (const auto& [xml, message] : cases) {
    try {
      SignElement(xml, "infNFe", *certificate);
      ADD_FAILURE() << xml;
    } catch (const platform::UserError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
}  // namespace fiscal
