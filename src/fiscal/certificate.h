// The issuer's PKCS#12 certificate: loading (legacy Windows exports included), its CNPJ, and a
// process-wide cache, since opening a PKCS#12 costs more than signing a note.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fiscal {

class Certificate {
  struct Private {};  // only Load makes certificates

 public:
  // Opens the file; throws platform::UserError with a clear message for a missing file, a
  // wrong password, or a certificate outside its validity at `now`.
  static std::shared_ptr<const Certificate> Load(const std::filesystem::path& file,
                                                 const std::string& password,
                                                 std::chrono::system_clock::time_point now);
  explicit Certificate(const Private&) {}
  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  EVP_PKEY* PrivateKey() const { return key_.get(); }
  X509* X509Cert() const { return cert_.get(); }
  const std::vector<X509*>& Chain() const { return chain_; }
  // The holder's CNPJ (14 characters), from the ICP-Brasil field or the common name's tail;
  // empty when the certificate carries none.
  const std::string& Cnpj() const { return cnpj_; }
  std::chrono::system_clock::time_point NotBefore() const { return not_before_; }
  std::chrono::system_clock::time_point NotAfter() const { return not_after_; }
  // Throws platform::UserError when `now` lies outside the validity period.
  void CheckValidAt(std::chrono::system_clock::time_point now) const;
  // DER of the certificate, base64, as X509Certificate in a signature's KeyInfo.
  std::string DerBase64() const;
  // The PKCS#12 file's bytes and password, for TLS client authentication.
  const std::string& Pkcs12Bytes() const { return pkcs12_; }
  const std::string& Password() const { return password_; }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
  };
  using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
  using X509Ptr = std::unique_ptr<X509, X509Free>;

  KeyPtr key_;
  X509Ptr cert_;
  std::vector<X509Ptr> chain_owned_;
  std::vector<X509*> chain_;  // views of chain_owned_, for Chain()
  std::string cnpj_;
  std::chrono::system_clock::time_point not_before_;
  std::chrono::system_clock::time_point not_after_;
  std::string pkcs12_;
  std::string password_;
};

// The holder's CNPJ of an X.509 certificate: the ICP-Brasil otherName 2.16.76.1.3.3, else the
// common name after its last ":"; empty when neither carries 14 characters.
std::string CertificateCnpj(X509* cert);

// Loaded certificates keyed by path, modification time and a hash of the password.
class CertificateCache {
 public:
  std::shared_ptr<const Certificate> Get(const std::filesystem::path& file,
                                         const std::string& password,
                                         std::chrono::system_clock::time_point now);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Certificate>> loaded_;
};

}  // namespace fiscal
