// PKCS#12 loading, CNPJ extraction, failure messages and the per-process cache.
#include "fiscal/certificate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "fiscal/certificate_fixture.h"
#include "platform/user_error.h"

namespace fiscal {
namespace {

using std::chrono::system_clock;
using testing::CertificateFiles;
using testing::CertificateSpec;
using testing::CnpjField;

system_clock::time_point Now() { return system_clock::now(); }

class CertificateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = std::make_unique<testing::TestCa>(testing::MakeTempFolder("cert"));
    modern_ = ca_->Issue({.name = "moderno"});
    legacy_ = ca_->Issue({.name = "legado", .cnpj = "99888777000166", .legacy = true});
    icp_ = ca_->Issue({.name = "icp", .cnpj = "12ABC34501DE35", .field = CnpjField::IcpBrasil});
    expired_ = ca_->Issue({.name = "vencido", .expired = true});
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(ca_->Folder());
    ca_.reset();
  }
  static inline std::unique_ptr<testing::TestCa> ca_;
  static inline CertificateFiles modern_, legacy_, icp_, expired_;
};

TEST_F(CertificateTest, LoadsModernLegacyAndIcpBrasilFilesWithTheirCnpj) {
  for (const CertificateFiles* files : {&modern_, &legacy_, &icp_}) {
    SCOPED_TRACE(files->pfx.string());
    auto certificate = Certificate::Load(files->pfx, files->password, Now());
    EXPECT_EQ(certificate->Cnpj(), files->cnpj);
    ASSERT_NE(certificate->PrivateKey(), nullptr);
    EXPECT_EQ(X509_check_private_key(certificate->X509Cert(), certificate->PrivateKey()), 1);
    EXPECT_EQ(certificate->Chain().size(), 1u);  // the CA rides along in the file
    EXPECT_GT(certificate->NotAfter(), Now());
    // DER base64 of the certificate itself, as KeyInfo carries it.
    std::ifstream pem(files->cert_pem);
    std::string pem_text{std::istreambuf_iterator<char>(pem), std::istreambuf_iterator<char>()};
    std::string body;
    for (char c : pem_text.substr(pem_text.find('\n') + 1,
                                  pem_text.find("-----END") - pem_text.find('\n') - 1)) {
      if (c != '\n') body += c;
    }
    EXPECT_EQ(certificate->DerBase64(), body);
  }
}

TEST_F(CertificateTest, FailsWithClearMessages) {
  const auto folder = testing::MakeTempFolder("cert-bad");
  std::ofstream(folder / "texto.pfx") << "isto nao e um certificado";
  struct Case {
    std::filesystem::path file;
    std::string password;
    std::string message;
  };
  const Case cases[] = {
      {folder / "ausente.pfx", "x",
       "Certificado nao encontrado: " + (folder / "ausente.pfx").string()},
      {modern_.pfx, "errada", "Senha do certificado invalida: " + modern_.pfx.string()},
      {legacy_.pfx, "", "Senha do certificado invalida: " + legacy_.pfx.string()},
      {expired_.pfx, expired_.password, "Certificado vencido em 31/12/2020"},
      {folder / "texto.pfx", "x",
       "Arquivo de certificado invalido (PKCS#12 esperado): " + (folder / "texto.pfx").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    try {
      Certificate::Load(c.file, c.password, Now());
      ADD_FAILURE() << "loaded";
    } catch (const platform::UserError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  std::filesystem::remove_all(folder);
}

TEST_F(CertificateTest, CacheKeysOnPathModificationTimeAndPassword) {
  const auto folder = testing::MakeTempFolder("cert-cache");
  const auto file = folder / "copia.pfx";
  std::filesystem::copy_file(modern_.pfx, file);
  CertificateCache cache;
  auto first = cache.Get(file, modern_.password, Now());
  EXPECT_EQ(cache.Get(file, modern_.password, Now()), first);
  // A wrong password is never answered from the cache.
  EXPECT_THROW(cache.Get(file, "errada", Now()), platform::UserError);
  // A replaced file is read again.
  std::filesystem::copy_file(legacy_.pfx, file, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::last_write_time(
      file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
  auto second = cache.Get(file, legacy_.password, Now());
  EXPECT_NE(second, first);
  EXPECT_EQ(second->Cnpj(), legacy_.cnpj);
  // A cached certificate still expires.
  try {
    cache.Get(file, legacy_.password, second->NotAfter() + std::chrono::hours(24));
    ADD_FAILURE() << "expired certificate served";
  } catch (const platform::UserError& e) {
    EXPECT_NE(std::string(e.what()).find("Certificado vencido em"), std::string::npos);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace fiscal
