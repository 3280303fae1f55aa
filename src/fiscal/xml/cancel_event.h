// The cancellation event (110111) of an authorized note, as the authority receives it.
#pragma once

#include <string>

namespace fiscal {

inline constexpr const char* kTpEventoCancelamento = "110111";

struct EventoCancelamento {
  std::string cOrgao;    // the issuer's state code, the key's first two digits
  int tpAmb = 1;         // 1 production, 2 homologation
  std::string CNPJ;      // the issuer (author of the event); or
  std::string CPF;       // the issuer, when a person
  std::string chNFe;     // the note's access key
  std::string dhEvento;  // "2025-07-15T12:50:00-03:00"
  int nSeqEvento = 1;
  std::string nProt;  // the note's authorization protocol
  std::string xJust;  // the reason, 15 to 255 characters
};

// "ID" + tpEvento + chNFe + nSeqEvento in two digits: 54 characters for a 44-character key.
std::string EventoId(const std::string& tpEvento, const std::string& chNFe, int nSeqEvento);

// The evento element, unsigned, in the standard's namespace: no declaration, no whitespace
// between tags, texts escaped.
std::string EventoCancelamentoXml(const EventoCancelamento& evento);

}  // namespace fiscal
