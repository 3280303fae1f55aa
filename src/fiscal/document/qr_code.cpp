// QR code 2.00 (online) text and hash.
#include "fiscal/document/qr_code.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>

#include "platform/secret.h"
#include "platform/user_error.h"

namespace fiscal {

std::string QrCodeIdCsc(std::string_view id_csc) {
  const bool digits = !id_csc.empty() && id_csc.size() <= 6 &&
                      std::ranges::all_of(id_csc, [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) throw platform::UserError("IDCSC invalido: " + std::string(id_csc));
  const auto first = id_csc.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(id_csc.substr(first));
}

std::string QrCodeHash(std::string_view chave, int tp_amb, std::string_view id_csc,
                       std::string_view csc) {
  std::string input = std::string(chave) + "|2|" + std::to_string(tp_amb) + "|" +
                      QrCodeIdCsc(id_csc) + std::string(csc);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  platform::Cleanse(input);  // it holds the CSC
  std::string hex;
  char byte[3];
  for (unsigned char b : digest) {
    std::snprintf(byte, sizeof byte, "%02X", b);
    hex += byte;
  }
  return hex;
}

std::string QrCodeUrl(std::string_view base_url, std::string_view chave, int tp_amb,
                      std::string_view id_csc, std::string_view csc) {
  return std::string(base_url) + "?p=" + std::string(chave) + "|2|" + std::to_string(tp_amb) + "|" +
         QrCodeIdCsc(id_csc) + "|" + QrCodeHash(chave, tp_amb, id_csc, csc);
}

InfNFeSupl BuildInfNFeSupl(const NFe& nfe, std::string_view id_csc, std::string_view csc,
                           const EndpointTable& endpoints) {
  if (csc.empty()) throw platform::UserError("CSC nao informado");
  const std::string& uf = nfe.emit.enderEmit.UF;
  const int tp_amb = nfe.ide.tpAmb;
  auto qr_base = endpoints.Url(uf, tp_amb, "NfeConsultaQR");
  auto url_chave = endpoints.Url(uf, tp_amb, "NfeUrlChave");
  if (!qr_base || !url_chave) {
    throw platform::UserError("Enderecos de consulta da NFC-e nao encontrados para a UF " + uf);
  }
  return {QrCodeUrl(*qr_base, nfe.chave, tp_amb, id_csc, csc), *url_chave};
}

}  // namespace fiscal
