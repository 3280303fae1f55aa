// The 44-character access key, its modulo-11 check digit and the note's numeric code cNF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fiscal {

struct AccessKeyParts {
  int cUF = 0;
  std::string aamm;  // year and month of dhEmi
  std::string cnpj;  // 14 characters; the first 12 may be letters (alphanumeric CNPJ)
  int mod = 65;
  int serie = 0;
  int64_t nNF = 0;
  int tpEmis = 1;
  std::string cNF;  // 8 digits
};

// Modulo 11 with weights 2..9 from the right, each character counting its ASCII code - 48
// (digits as themselves, A = 17 ... Z = 42); 0 when the remainder is 0 or 1.
int Modulo11CheckDigit(std::string_view characters);
// The 43 characters of the key without its check digit; throws UserError on a malformed part.
std::string AccessKeyBody(const AccessKeyParts& parts);
// The full 44-character key.
std::string AccessKey(const AccessKeyParts& parts);

// cNF as eight digits of HMAC-SHA256(csc; "cnpj|serie|nNF"): unguessable without the CSC, yet
// the same sale always gets the same key. Steps past nNF and the patterns the authority
// refuses (one repeated digit, an ascending run).
std::string DeriveCnf(std::string_view csc, std::string_view cnpj, int serie, int64_t nNF);
bool IsRefusedCnf(std::string_view cnf, int64_t nNF);

// Check digits of the identifiers a note carries.
bool IsValidCnpj(std::string_view cnpj);  // numeric or alphanumeric
bool IsValidCpf(std::string_view cpf);
bool IsValidGtin(std::string_view gtin);  // GTIN-8, 12, 13 or 14

}  // namespace fiscal
