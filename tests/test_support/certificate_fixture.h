// Test certificates made at test time with the openssl command: a CA, PKCS#12 signing
// certificates in the forms the field sees, and TLS server certificates. Part of the
// test_fiscal_fixtures library, which every test binary that needs a certificate links.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fiscal::testing {

enum class CnpjField { CommonName, IcpBrasil };

struct CertificateSpec {
  std::string name = "empresa";  // file stem in the CA's folder
  std::string cnpj = "11222333000181";
  CnpjField field = CnpjField::CommonName;  // "NAME:CNPJ" common name, or the otherName
  bool legacy = false;                      // RC2/3DES + SHA-1 MAC, as Windows exports
  bool expired = false;                     // valid only during 2020
  std::string password = "senha 1234";
};

struct CertificateFiles {
  std::filesystem::path pfx;  // PKCS#12 with key, certificate and the CA
  std::string password;
  std::filesystem::path cert_pem;
  std::filesystem::path key_pem;  // unencrypted, for tools such as xmlsec1
  std::string cnpj;
};

// A throw-away certificate authority in its own folder. Throws std::runtime_error with the
// command's output when openssl fails.
class TestCa {
 public:
  explicit TestCa(std::filesystem::path folder);
  const std::filesystem::path& Folder() const { return folder_; }
  const std::filesystem::path& CertPem() const { return cert_pem_; }

  CertificateFiles Issue(const CertificateSpec& spec);
  // A TLS server certificate for localhost and 127.0.0.1.
  CertificateFiles IssueServer(const std::string& name = "servidor");

 private:
  CertificateFiles Sign(const std::string& name, const std::string& subject,
                        const std::string& extensions, bool expired);

  std::filesystem::path folder_;
  std::filesystem::path cert_pem_;
  std::filesystem::path key_pem_;
};

// A fresh folder under the system's temporary folder.
std::filesystem::path MakeTempFolder(const std::string& prefix);

// Runs a program (no shell); returns its exit status and combined output.
int RunProgram(const std::vector<std::string>& args, std::string* output = nullptr);

}  // namespace fiscal::testing
