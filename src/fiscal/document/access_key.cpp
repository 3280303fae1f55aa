// Access key composition and the check digits of CNPJ, CPF and GTIN.
#include "fiscal/document/access_key.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>

#include "platform/user_error.h"

namespace fiscal {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpperAlnum(char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z'); }
bool AllDigits(std::string_view text) { return std::ranges::all_of(text, IsDigit); }

// Weighted sum with weights 2..max_weight from the right, restarting after max_weight.
int WeightedRemainder(std::string_view characters, int max_weight) {
  int sum = 0;
  int weight = 2;
  for (auto it = characters.rbegin(); it != characters.rend(); ++it) {
    sum += (*it - '0') * weight;
    weight = weight == max_weight ? 2 : weight + 1;
  }
  return sum % 11;
}

int DigitFromRemainder(int remainder) { return remainder < 2 ? 0 : 11 - remainder; }

std::string ZeroPadded(int64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
  return text;
}

bool IsRepeatedDigit(std::string_view cnf) {
  return std::ranges::all_of(cnf, [&](char c) { return c == cnf.front(); });
}

bool IsAscendingRun(std::string_view cnf) {
  for (size_t i = 1; i < cnf.size(); ++i) {
    if (cnf[i] - '0' != (cnf[i - 1] - '0' + 1) % 10) return false;
  }
  return true;
}

}  // namespace

int Modulo11CheckDigit(std::string_view characters) {
  return DigitFromRemainder(WeightedRemainder(characters, 9));
}

std::string AccessKeyBody(const AccessKeyParts& parts) {
  const bool cnpj_ok = parts.cnpj.size() == 14 &&
                       std::all_of(parts.cnpj.begin(), parts.cnpj.begin() + 12, IsUpperAlnum) &&
                       AllDigits(std::string_view(parts.cnpj).substr(12));
  if (!cnpj_ok) throw platform::UserError("CNPJ do emitente invalido: " + parts.cnpj);
  if (parts.aamm.size() != 4 || !AllDigits(parts.aamm)) {
    throw platform::UserError("Data de emissao invalida para a chave de acesso");
  }
  if (parts.cNF.size() != 8 || !AllDigits(parts.cNF)) {
    throw platform::UserError("Codigo numerico (cNF) invalido: " + parts.cNF);
  }
  if (parts.nNF < 1 || parts.nNF > 999999999) {
    throw platform::UserError("Numero da NFC-e fora da faixa de 1 a 999999999: " +
                              std::to_string(parts.nNF));
  }
  return ZeroPadded(parts.cUF, 2) + parts.aamm + parts.cnpj + ZeroPadded(parts.mod, 2) +
         ZeroPadded(parts.serie, 3) + ZeroPadded(parts.nNF, 9) + std::to_string(parts.tpEmis) +
         parts.cNF;
}

std::string AccessKey(const AccessKeyParts& parts) {
  std::string body = AccessKeyBody(parts);
  return body + std::to_string(Modulo11CheckDigit(body));
}

bool IsRefusedCnf(std::string_view cnf, int64_t nNF) {
  return IsRepeatedDigit(cnf) || IsAscendingRun(cnf) || std::stoll(std::string(cnf)) == nNF;
}

std::string DeriveCnf(std::string_view csc, std::string_view cnpj, int serie, int64_t nNF) {
  const std::string message =
      std::string(cnpj) + "|" + std::to_string(serie) + "|" + std::to_string(nNF);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), csc.data(), static_cast<int>(csc.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
            &length)) {
    throw platform::UserError("Falha ao calcular o codigo numerico da NFC-e");
  }
  uint64_t prefix = 0;
  for (int i = 0; i < 8; ++i) prefix = prefix << 8 | digest[i];
  int64_t value = static_cast<int64_t>(prefix % 100000000);
  std::string cnf = ZeroPadded(value, 8);
  while (IsRefusedCnf(cnf, nNF)) {
    value = (value + 1) % 100000000;
    cnf = ZeroPadded(value, 8);
  }
  return cnf;
}

bool IsValidCnpj(std::string_view cnpj) {
  if (cnpj.size() != 14 || !std::all_of(cnpj.begin(), cnpj.begin() + 12, IsUpperAlnum) ||
      !AllDigits(cnpj.substr(12)) || IsRepeatedDigit(cnpj)) {
    return false;
  }
  const int first = DigitFromRemainder(WeightedRemainder(cnpj.substr(0, 12), 9));
  const int second = DigitFromRemainder(WeightedRemainder(cnpj.substr(0, 13), 9));
  return cnpj[12] - '0' == first && cnpj[13] - '0' == second;
}

bool IsValidCpf(std::string_view cpf) {
  if (cpf.size() != 11 || !AllDigits(cpf) || IsRepeatedDigit(cpf)) return false;
  const int first = DigitFromRemainder(WeightedRemainder(cpf.substr(0, 9), 11));
  const int second = DigitFromRemainder(WeightedRemainder(cpf.substr(0, 10), 11));
  return cpf[9] - '0' == first && cpf[10] - '0' == second;
}

bool IsValidGtin(std::string_view gtin) {
  const auto size = gtin.size();
  if ((size != 8 && size != 12 && size != 13 && size != 14) || !AllDigits(gtin)) return false;
  int sum = 0;
  int weight = 3;
  for (size_t i = size - 1; i-- > 0;) {
    sum += (gtin[i] - '0') * weight;
    weight = weight == 3 ? 1 : 3;
  }
  return gtin.back() - '0' == (10 - sum % 10) % 10;
}

}  // namespace fiscal
