// The software's technical responsible (infRespTec): who made the program that issues the
// note, as the states that ask for it want it, and the hash of its security code (CSRT).
#pragma once

#include <string>
#include <string_view>

namespace fiscal {

struct RespTec {
  std::string CNPJ;
  std::string xContato;
  std::string email;
  std::string fone;
  std::string idCSRT;  // two digits, with the CSRT, when a state issued one
  std::string CSRT;    // the code itself never goes into a note, only its hash

  bool Configured() const { return !CNPJ.empty(); }

  // ZANDOVA_RESPTEC_CNPJ, _CONTATO, _EMAIL, _FONE and, when the state issued a CSRT,
  // _IDCSRT and _CSRT. None set: not configured. Throws platform::UserError naming what is
  // missing or malformed, so that a half-done configuration stops the start rather than have
  // every note refused.
  static RespTec FromEnvironment();
};

// The group as the note writes it: the CSRT replaced by its hash for this key.
struct InfRespTec {
  std::string CNPJ, xContato, email, fone, idCSRT, hashCSRT;
};

// hashCSRT: Base64 of the SHA-1 of the CSRT followed by the access key (28 characters).
std::string HashCsrt(std::string_view csrt, std::string_view chave);

// The states whose authority refuses an NFC-e without infRespTec (972).
bool StateRequiresRespTec(std::string_view uf);

}  // namespace fiscal
