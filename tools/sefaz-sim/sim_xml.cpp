// Date-time and certificate readers of the simulator.
#include "sim_xml.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <ctime>
#include <memory>

#include "fiscal/signing/certificate.h"
#include "platform/free_with.h"

namespace sefaz_sim {

std::string BrasiliaNow() {
  const std::time_t t = std::time(nullptr) - 3 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S-03:00", &tm);
  return text;
}

std::optional<std::chrono::system_clock::time_point> InstantOf(const std::string& t) {
  // AAAA-MM-DDThh:mm:ss±hh:mm, exactly as the standard's TDateTimeUTC
  if (t.size() != 25 || t[10] != 'T' || (t[19] != '-' && t[19] != '+') || t[22] != ':') {
    return std::nullopt;
  }
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 23, 24}) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
  }
  auto number = [&](size_t at, size_t count) { return std::stoi(t.substr(at, count)); };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = number(11, 2);
  tm.tm_min = number(14, 2);
  tm.tm_sec = number(17, 2);
  const long offset = (number(20, 2) * 3600L + number(23, 2) * 60L) * (t[19] == '-' ? -1 : 1);
  return std::chrono::system_clock::from_time_t(timegm(&tm) - offset);
}

std::string SignatureCnpj(xmlNode* signature) {
  using X509Ptr = std::unique_ptr<X509, platform::FreeWith<X509_free>>;
  std::string base64 = TextOf(PathOf(signature, {"KeyInfo", "X509Data", "X509Certificate"}));
  std::erase_if(base64, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  std::string der(base64.size(), '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                   reinterpret_cast<const unsigned char*>(base64.data()),
                                   static_cast<int>(base64.size()));
  if (size <= 0) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert{d2i_X509(nullptr, &p, size)};
  return cert ? fiscal::CertificateCnpj(cert.get()) : std::string{};
}

}  // namespace sefaz_sim
