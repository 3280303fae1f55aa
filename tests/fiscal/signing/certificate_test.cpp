// PKCS#12 loading, CNPJ extraction, failure messages and the per-process cache.
#include "fiscal/signing/certificate.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "fiscal/signing/certificate_file.h"
#include "platform/user_error.h"
#include "test_support/certificate_fixture.h"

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

std::string LoadFailure(CertificateCache& cache, const std::filesystem::path& file,
                        const std::string& password) {
  try {
    cache.Get(file, password, Now());
  } catch (const platform::UserError& e) {
    return e.what();
  }
  return "loaded";
}

TEST_F(CertificateTest, FolderConfinesCertificatesAndHidesWhatLiesOutside) {
  const auto root = testing::MakeTempFolder("cert-folder");
  const auto folder = root / "certificados";
  std::filesystem::create_directories(folder / "sub");
  std::filesystem::copy_file(modern_.pfx, folder / "loja.pfx");
  std::filesystem::copy_file(modern_.pfx, root / "fora.pfx");
  std::filesystem::create_symlink(root / "fora.pfx", folder / "atalho.pfx");
  std::filesystem::create_symlink(folder / "loja.pfx", root / "link-para-dentro.pfx");
  ASSERT_EQ(mkfifo((folder / "fila.pfx").c_str(), 0600), 0);
  CertificateCache cache({.folder = folder, .failure_hold = {}});

  // Reached through links and "..", a file inside loads; anything outside, whether it exists,
  // is a certificate or not, answers the same, and a pipe does not hold the request.
  EXPECT_EQ(LoadFailure(cache, folder / "loja.pfx", modern_.password), "loaded");
  EXPECT_EQ(LoadFailure(cache, folder / "sub" / ".." / "loja.pfx", modern_.password), "loaded");
  EXPECT_EQ(LoadFailure(cache, root / "link-para-dentro.pfx", modern_.password), "loaded");
  const std::filesystem::path outside[] = {root / "fora.pfx",
                                           folder / "atalho.pfx",
                                           folder / ".." / "fora.pfx",
                                           folder / "ausente" / ".." / ".." / "fora.pfx",
                                           folder / "ausente.pfx",
                                           "/etc/shadow",
                                           "/etc/passwd",
                                           "/dev/zero",
                                           folder / "sub",
                                           folder / "fila.pfx",
                                           ""};
  for (const auto& file : outside) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(LoadFailure(cache, file, modern_.password), kCertificateNotOpened);
  }
  // Inside, the usual messages still guide the operator.
  EXPECT_EQ(LoadFailure(cache, folder / "loja.pfx", "errada"),
            "Senha do certificado invalida: " + (folder / "loja.pfx").string());
  std::filesystem::remove_all(root);
}

TEST_F(CertificateTest, ReadsNoMoreThanACertificateCanHold) {
  const auto folder = testing::MakeTempFolder("cert-size");
  {
    std::ofstream big(folder / "grande.pfx", std::ios::binary);
    big << std::ifstream(modern_.pfx, std::ios::binary).rdbuf();
    big << std::string(kMaxCertificateBytes, '\0');
  }
  ASSERT_EQ(mkfifo((folder / "fila.pfx").c_str(), 0600), 0);
  CertificateCache cache({.folder = {}, .failure_hold = {}});
  EXPECT_EQ(
      LoadFailure(cache, folder / "grande.pfx", modern_.password),
      "Arquivo de certificado invalido (PKCS#12 esperado): " + (folder / "grande.pfx").string());
  EXPECT_EQ(LoadFailure(cache, folder / "fila.pfx", modern_.password),
            "Certificado nao encontrado: " + (folder / "fila.pfx").string());
  std::filesystem::remove_all(folder);
}

// Wrong passwords are held each on its own: someone else's guesses never make the shop's right
// password wait. Past a few distinct wrong ones, untried passwords wait out the window, but a
// password that opened the file before never does.
TEST_F(CertificateTest, GuessingIsBrakedWithoutEverRefusingTheRightPassword) {
  const auto folder = testing::MakeTempFolder("cert-hold");
  const auto file = folder / "loja.pfx";
  const auto other = folder / "outra.pfx";
  std::filesystem::copy_file(modern_.pfx, file);
  std::filesystem::copy_file(modern_.pfx, other);
  CertificateCache cache({.folder = {},
                          .failure_hold = std::chrono::hours(1),
                          .max_wrong_passwords = 3,
                          .guess_window = std::chrono::hours(1)});
  const std::string wrong = "Senha do certificado invalida: " + file.string();
  const std::string braked = std::string(kTooManyWrongPasswords) + file.string();

  // Not loaded yet: another client's wrong guess does not hold back the right password.
  EXPECT_EQ(LoadFailure(cache, file, "errada"), wrong);
  EXPECT_EQ(LoadFailure(cache, file, "errada"), wrong);  // the same guess again counts once
  EXPECT_EQ(LoadFailure(cache, file, modern_.password), "loaded");
  // Guesses go on against the loaded file: after three distinct wrong ones, no new password
  // is tried...
  EXPECT_EQ(LoadFailure(cache, file, "errada 2"), wrong);
  EXPECT_EQ(LoadFailure(cache, file, "errada 3"), wrong);
  EXPECT_EQ(LoadFailure(cache, file, "errada 4"), braked);
  EXPECT_EQ(LoadFailure(cache, file, "errada 5"), braked);
  // ...but the right one keeps working, from the cache and after the file is replaced too.
  EXPECT_EQ(LoadFailure(cache, file, modern_.password), "loaded");
  std::filesystem::last_write_time(
      file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_EQ(LoadFailure(cache, file, "errada 6"), wrong);  // a new file: guesses count anew
  EXPECT_EQ(LoadFailure(cache, file, modern_.password), "loaded");

  // Each file has its own brake: the guesses above do not touch another.
  EXPECT_EQ(LoadFailure(cache, other, "errada"),
            "Senha do certificado invalida: " + other.string());
  EXPECT_EQ(LoadFailure(cache, other, modern_.password), "loaded");
  std::filesystem::remove_all(folder);
}

TEST_F(CertificateTest, CacheHoldsNeitherThePasswordNorAnUnkeyedDigestOfIt) {
  CertificateCache first, second;
  first.Get(modern_.pfx, modern_.password, Now());
  second.Get(modern_.pfx, modern_.password, Now());
  const auto entries = first.Entries();
  ASSERT_EQ(entries.size(), 1u);
  const auto& entry = entries[0];
  EXPECT_EQ(entry.path, std::filesystem::canonical(modern_.pfx).string());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(modern_.password.data()), modern_.password.size(),
         digest);
  std::string plain_hex;
  for (unsigned char b : digest) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    plain_hex += hex;
  }
  for (const auto& field : {entry.path, entry.password_mac}) {
    EXPECT_EQ(field.find(modern_.password), std::string::npos);
    EXPECT_EQ(field.find(plain_hex), std::string::npos);
  }
  EXPECT_EQ(entry.password_mac.size(), 64u);
  // Keyed per cache: the same password gives another value in another process.
  EXPECT_NE(second.Entries().at(0).password_mac, entry.password_mac);
}

}  // namespace
}  // namespace fiscal
