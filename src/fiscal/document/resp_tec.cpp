// Reading the technical responsible's settings and hashing its CSRT.
#include "fiscal/document/resp_tec.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "fiscal/document/access_key.h"
#include "fiscal/document/text_fit.h"
#include "platform/paths.h"
#include "platform/secret.h"
#include "platform/user_error.h"

namespace fiscal {
namespace {

// AL, AM, MS, PE, PR, SC and TO have refused notes without the group since May 2019.
constexpr std::array<std::string_view, 7> kStatesRequiringRespTec{"AL", "AM", "MS", "PE",
                                                                  "PR", "SC", "TO"};

bool AllDigits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

RespTec RespTec::FromEnvironment() {
  RespTec r;
  r.CNPJ = DigitsOnly(platform::EnvOr("ZANDOVA_RESPTEC_CNPJ", ""));
  r.xContato = FitField(platform::EnvOr("ZANDOVA_RESPTEC_CONTATO", ""), 60);
  r.email = FitField(platform::EnvOr("ZANDOVA_RESPTEC_EMAIL", ""), 60);
  r.fone = DigitsOnly(platform::EnvOr("ZANDOVA_RESPTEC_FONE", ""));
  r.idCSRT = platform::EnvOr("ZANDOVA_RESPTEC_IDCSRT", "");
  r.CSRT = platform::EnvOr("ZANDOVA_RESPTEC_CSRT", "");
  const bool any = !r.CNPJ.empty() || !r.xContato.empty() || !r.email.empty() || !r.fone.empty() ||
                   !r.idCSRT.empty() || !r.CSRT.empty();
  if (!any) return r;
  std::string wrong;
  auto need = [&wrong](bool holds, const char* what) {
    if (!holds) wrong += std::string(wrong.empty() ? "" : ", ") + what;
  };
  need(r.CNPJ.size() == 14 && IsValidCnpj(r.CNPJ), "ZANDOVA_RESPTEC_CNPJ (CNPJ valido)");
  need(r.xContato.size() >= 2, "ZANDOVA_RESPTEC_CONTATO (2 a 60 caracteres)");
  need(r.email.size() >= 6 && r.email.find('@') != std::string::npos,
       "ZANDOVA_RESPTEC_EMAIL (e-mail de 6 a 60 caracteres)");
  need(r.fone.size() >= 6 && r.fone.size() <= 14, "ZANDOVA_RESPTEC_FONE (6 a 14 digitos)");
  need(r.idCSRT.empty() == r.CSRT.empty(), "ZANDOVA_RESPTEC_IDCSRT e ZANDOVA_RESPTEC_CSRT juntos");
  need(r.idCSRT.empty() || (r.idCSRT.size() == 2 && AllDigits(r.idCSRT)),
       "ZANDOVA_RESPTEC_IDCSRT (2 digitos)");
  if (!wrong.empty()) {
    platform::Cleanse(r.CSRT);
    throw platform::UserError("Responsavel tecnico incompleto: " + wrong);
  }
  return r;
}

std::string HashCsrt(std::string_view csrt, std::string_view chave) {
  std::string input = std::string(csrt) + std::string(chave);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  platform::Cleanse(input);
  unsigned char base64[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest, SHA_DIGEST_LENGTH);
  return {reinterpret_cast<const char*>(base64), static_cast<size_t>(length)};
}

bool StateRequiresRespTec(std::string_view uf) {
  return std::ranges::find(kStatesRequiringRespTec, uf) != kStatesRequiringRespTec.end();
}

}  // namespace fiscal
