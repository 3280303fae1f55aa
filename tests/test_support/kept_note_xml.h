// Notes as the save folder keeps them, holding only what the month's listings read of one: the
// key, series 1, the number, the time of issue, the environment, the total and the payments.
// For the tests of the operator's lists, the accountant's month, the gaps and the voiding, which
// read those files back and never check a signature.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct KeptNoteXml {
  std::string chave;
  std::string nNF;  // as the note writes it
  std::string dhEmi = "2026-12-14T10:00:00-03:00";
  std::string tpAmb = {};  // none written when empty: a note whose environment cannot be read
  std::string vNF = "1.00";
  std::vector<std::string> tPag = {"01"};
};

// The signed note's file (the NFe alone).
inline std::string NfeText(const KeptNoteXml& note) {
  std::string pag;
  for (const std::string& kind : note.tPag) {
    pag += "<detPag><tPag>" + kind + "</tPag><vPag>1.00</vPag></detPag>";
  }
  return R"(<NFe xmlns="http://www.portalfiscal.inf.br/nfe"><infNFe versao="4.00" Id="NFe)" +
         note.chave + R"("><ide><mod>65</mod><serie>1</serie><nNF>)" + note.nNF + "</nNF><dhEmi>" +
         note.dhEmi + "</dhEmi>" + (note.tpAmb.empty() ? "" : "<tpAmb>" + note.tpAmb + "</tpAmb>") +
         "</ide><total><ICMSTot><vNF>" + note.vNF + "</vNF></ICMSTot></total><pag>" + pag +
         "</pag></infNFe></NFe>";
}

// Its record: the note with the authority's answer `cStat` (100, 150, ...).
inline std::string ProcText(const std::string& chave, const std::string& nfe, int cStat) {
  return R"(<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00">)" + nfe +
         "<protNFe><infProt><chNFe>" + chave + "</chNFe><nProt>143260000000001</nProt><cStat>" +
         std::to_string(cStat) + "</cStat><xMotivo>Autorizado</xMotivo></infProt></protNFe>" +
         "</nfeProc>";
}

}  // namespace test_support
