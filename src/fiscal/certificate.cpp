// Loads PKCS#12 certificates with OpenSSL 3 and keeps them per process.
#include "fiscal/certificate.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/free_with.h"
#include "platform/user_error.h"

namespace fiscal {
namespace {

using platform::UserError;

using platform::FreeWith;
using Pkcs12Ptr = std::unique_ptr<PKCS12, FreeWith<PKCS12_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, FreeWith<GENERAL_NAMES_free>>;

struct OpensslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

void FreeCertStack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using CertStackPtr = std::unique_ptr<STACK_OF(X509), FreeWith<FreeCertStack>>;

constexpr const char* kIcpBrasilCnpjOid = "2.16.76.1.3.3";

// Windows exports PKCS#12 with RC2/3DES and SHA-1 MACs, which OpenSSL 3 keeps in its legacy
// provider. Loading any provider turns off the implicit default one, so load both. They stay
// loaded for the life of the process.
void LoadProvidersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");
  });
}

std::string ReadFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw UserError("Certificado nao encontrado: " + file.string());
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) throw UserError("Certificado ilegivel: " + file.string());
  return bytes;
}

std::chrono::system_clock::time_point ToTimePoint(const ASN1_TIME* time) {
  std::tm tm{};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return {};
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::string DayText(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%d/%m/%Y", &tm);
  return text;
}

// 14 characters of a CNPJ (numeric, or alphanumeric from 2026) in `text`, else empty.
std::string CnpjIn(std::string_view text) {
  std::string cnpj;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      cnpj += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return cnpj.size() == 14 ? cnpj : std::string{};
}

std::string AsnStringText(const ASN1_TYPE* value) {
  if (!value) return {};
  switch (value->type) {
    case V_ASN1_OCTET_STRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_VISIBLESTRING: {
      const ASN1_STRING* s = value->value.asn1_string;
      return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<size_t>(ASN1_STRING_length(s)));
    }
    default:
      return {};
  }
}

std::string IcpBrasilCnpj(X509* cert) {
  GeneralNamesPtr names{
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr))};
  if (!names) return {};
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type != GEN_OTHERNAME) continue;
    char oid[64];
    OBJ_obj2txt(oid, sizeof oid, name->d.otherName->type_id, 1);
    if (std::string_view(oid) != kIcpBrasilCnpjOid) continue;
    // ICP-Brasil fills the field to its fixed size; the CNPJ is its first 14 characters.
    const std::string text = AsnStringText(name->d.otherName->value);
    return CnpjIn(text.substr(0, 14));
  }
  return {};
}

std::string CommonNameCnpj(X509* cert) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  const std::string cn(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                       static_cast<size_t>(ASN1_STRING_length(data)));
  const auto colon = cn.rfind(':');
  return colon == std::string::npos ? std::string{} : CnpjIn(cn.substr(colon + 1));
}

bool IsWrongPassword(PKCS12* p12, const std::string& password) {
  if (!PKCS12_mac_present(p12)) return false;
  // An empty password may have been applied as "no password" by the exporting program.
  if (PKCS12_verify_mac(p12, password.c_str(), static_cast<int>(password.size()))) return false;
  return !(password.empty() && PKCS12_verify_mac(p12, nullptr, 0));
}

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

Certificate::~Certificate() = default;

std::string CertificateCnpj(X509* cert) {
  std::string cnpj = IcpBrasilCnpj(cert);
  return cnpj.empty() ? CommonNameCnpj(cert) : cnpj;
}

std::shared_ptr<const Certificate> Certificate::Load(const std::filesystem::path& file,
                                                     const std::string& password,
                                                     std::chrono::system_clock::time_point now) {
  LoadProvidersOnce();
  std::string bytes = ReadFile(file);
  BioPtr bio{BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()))};
  if (!bio) throw UserError("Sem memoria para ler o certificado");
  Pkcs12Ptr p12{d2i_PKCS12_bio(bio.get(), nullptr)};
  if (!p12) {
    ERR_clear_error();
    throw UserError("Arquivo de certificado invalido (PKCS#12 esperado): " + file.string());
  }
  if (IsWrongPassword(p12.get(), password)) {
    ERR_clear_error();
    throw UserError("Senha do certificado invalida: " + file.string());
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  const int parsed = PKCS12_parse(p12.get(), password.c_str(), &key, &cert, &ca);
  auto loaded = std::make_shared<Certificate>(Private{});
  loaded->key_.reset(key);
  loaded->cert_.reset(cert);
  CertStackPtr chain{ca};
  if (parsed != 1 || !key || !cert) {
    ERR_clear_error();
    throw UserError("Certificado sem chave privada ou ilegivel: " + file.string());
  }
  while (chain && sk_X509_num(chain.get()) > 0) {
    loaded->chain_owned_.emplace_back(sk_X509_shift(chain.get()));
    loaded->chain_.push_back(loaded->chain_owned_.back().get());
  }
  loaded->cnpj_ = CertificateCnpj(cert);
  loaded->not_before_ = ToTimePoint(X509_get0_notBefore(cert));
  loaded->not_after_ = ToTimePoint(X509_get0_notAfter(cert));
  loaded->pkcs12_ = std::move(bytes);
  loaded->password_ = password;
  loaded->CheckValidAt(now);
  return loaded;
}

void Certificate::CheckValidAt(std::chrono::system_clock::time_point now) const {
  if (now > not_after_) throw UserError("Certificado vencido em " + DayText(not_after_));
  if (now < not_before_) {
    throw UserError("Certificado ainda nao valido (a partir de " + DayText(not_before_) + ")");
  }
}

std::string Certificate::DerBase64() const {
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert_.get(), &der);
  if (size <= 0) throw UserError("Certificado ilegivel");
  std::unique_ptr<unsigned char, OpensslFree> owner{der};
  std::string text(4 * ((static_cast<size_t>(size) + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der, size);
  text.resize(static_cast<size_t>(written));
  return text;
}

std::shared_ptr<const Certificate> CertificateCache::Get(
    const std::filesystem::path& file, const std::string& password,
    std::chrono::system_clock::time_point now) {
  const std::string path = std::filesystem::absolute(file).lexically_normal().string();
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(file, ec);
  if (ec) throw UserError("Certificado nao encontrado: " + file.string());
  std::ostringstream key;
  key << path << '\n' << mtime.time_since_epoch().count() << '\n' << Sha256Hex(password);
  {
    std::lock_guard lock(mutex_);
    if (auto it = loaded_.find(key.str()); it != loaded_.end()) {
      it->second->CheckValidAt(now);
      return it->second;
    }
  }
  // Loaded outside the lock: other requests keep signing meanwhile.
  auto certificate = Certificate::Load(file, password, now);
  std::lock_guard lock(mutex_);
  // A replaced file or another password makes older entries of the same path stale.
  std::erase_if(loaded_, [&](const auto& entry) { return entry.first.starts_with(path + '\n'); });
  loaded_.emplace(key.str(), certificate);
  return certificate;
}

}  // namespace fiscal
