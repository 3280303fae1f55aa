// What a request to void numbers is refused for before anything is signed or sent: a body
// without the range, a range of no known series, numbers the authority holds (or may) for a kept
// note or voided already, the authority's own rules, and an issuer without a certificate in the
// shop's folder.
#include "nfce/void_numbers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "nfce/sale_fixture.h"
#include "test_support/kept_note_xml.h"
#include "test_support/temp_dir.h"

namespace nfce {
namespace {

constexpr const char* kShop = "11222333000181";

// A kept note of model 65, series 1, issued in December 2026, its file named `kind`.
std::string NoteFile(const std::string& cnpj, int nNF, const std::string& kind, int tpEmis = 1) {
  char key[64];
  std::snprintf(key, sizeof key, "65001%09d%d%08d0", nNF, tpEmis, 12345678);
  return "352612" + cnpj + key + kind;
}

std::string StateFile(int nNF, const std::string& status, int cStat) {
  return "{\"chave\":\"" + NoteFile(kShop, nNF, "") + "\",\"status\":\"" + status +
         "\",\"record\":\"kept\",\"cStat\":" + std::to_string(cStat) +
         ",\"xMotivo\":\"\",\"nProt\":\"\",\"updated\":\"\"}\n";
}

TEST(VoidNumbers, RefusesWhatMustNotBeVoidedBeforeAnythingIsSigned) {
  test_support::TempDir folder;
  const std::string nfe = "-20261214101500-nfe.xml";
  const std::vector<std::pair<std::string, std::string>> files{
      {NoteFile(kShop, 1, nfe), "<NFe/>"},
      // Authorized: its record kept.
      {NoteFile(kShop, 6, nfe), "<NFe/>"},
      {NoteFile(kShop, 6, "-procNFe.xml"),
       "<nfeProc><protNFe><infProt><cStat>100</cStat><nProt>135260000000001</nProt></infProt>"
       "</protNFe></nfeProc>"},
      // Rejected, and denied; issued offline, still to be sent; signed and never sent.
      {NoteFile(kShop, 7, nfe), "<NFe/>"},
      {NoteFile(kShop, 7, "-state.json"), StateFile(7, "rejected", 539)},
      {NoteFile(kShop, 8, nfe), "<NFe/>"},
      {NoteFile(kShop, 8, "-state.json"), StateFile(8, "rejected", 302)},
      {NoteFile(kShop, 9, nfe), "<NFe/>"},
      {NoteFile(kShop, 9, "-state.json"), StateFile(9, "contingency_pending", 0)},
      {NoteFile(kShop, 10, nfe), "<NFe/>"},
      {NoteFile(kShop, 12, nfe), "<NFe/>"},
      // Issued offline, its state file lost: on its way all the same.
      {NoteFile(kShop, 13, nfe, 9), "<NFe/>"},
      {NoteFile("99888777000166", 20, nfe), "<NFe/>"},
      {"3526" + std::string(kShop) + "65001000000003000000004-20261214120000-procInutNFe.xml",
       "<ProcInutNFe><retInutNFe><infInut><cStat>102</cStat><nProt>135260000000007</nProt>"
       "</infInut></retInutNFe></ProcInutNFe>"},
      // Authorized in homologation, and a range voided there, before the shop went live: this
      // service issues real invoices.
      {NoteFile(kShop, 14, "-procNFe.xml"),
       test_support::ProcText(
           NoteFile(kShop, 14, ""),
           test_support::NfeText({.chave = NoteFile(kShop, 14, ""), .nNF = "14", .tpAmb = "2"}),
           100)},
      {"3526" + std::string(kShop) + "65001000000015000000016-20261214120000-procInutNFe.xml",
       "<ProcInutNFe><retInutNFe><infInut><tpAmb>2</tpAmb><cStat>102</cStat><nProt>"
       "135260000000008</nProt></infInut></retInutNFe></ProcInutNFe>"},
  };
  for (const auto& [name, text] : files) std::ofstream(folder.path() / name) << text;
  testing::Services services;
  MonthNotesReader reader;
  const struct {
    const char* name;
    std::string body;
    int status;
    std::string erro;  // a part of it
  } cases[] = {
      {"no last number", R"({"serie":1,"inicio":2,"justificativa":"x","senhaCertificado":"s"})",
       400, "Informe serie, inicio, fim"},
      {"two issuers use the series",
       R"({"serie":1,"inicio":2,"fim":2,"justificativa":"Numero pulado por falha",)"
       R"("senhaCertificado":"s"})",
       500, "Mais de um emitente usa a série 1"},
      {"a series without notes",
       R"({"cnpj":"11222333000181","serie":2,"inicio":2,"fim":2,)"
       R"("justificativa":"Numero pulado por falha","senhaCertificado":"s"})",
       500, "Nenhuma NFC-e da série 2"},
      {"the number of an authorized note",
       R"({"cnpj":"11222333000181","serie":1,"inicio":5,"fim":6,)"
       R"("justificativa":"Numero pulado por falha","senhaCertificado":"s"})",
       500, "O número 6 da faixa é da NFC-e "},
      {"a denied note's",
       R"({"cnpj":"11222333000181","serie":1,"inicio":8,"fim":8,)"
       R"("justificativa":"Numero pulado por falha","senhaCertificado":"s"})",
       500, "O número 8 da faixa"},
      {"a note issued offline, still to be sent",
       R"({"cnpj":"11222333000181","serie":1,"inicio":9,"fim":9,)"
       R"("justificativa":"Numero pulado por falha","senhaCertificado":"s"})",
       500, "(contingency_pending)"},
      {"a note issued offline without its state file",
       R"({"cnpj":"11222333000181","serie":1,"inicio":13,"fim":13,)"
       R"("justificativa":"Numero pulado por falha","senhaCertificado":"s"})",
       500, "O número 13 da faixa"},
      {"a rejected note's and a never sent one's go on to the certificate",
       R"({"cnpj":"11222333000181","serie":1,"inicio":10,"fim":11,)"
       R"("justificativa":"Numero pulado por falha","senhaCertificado":"s"})",
       500, "Nenhum certificado do CNPJ"},
      {"a trial note's number and a range voided in trials go on to the certificate",
       R"({"cnpj":"11222333000181","serie":1,"inicio":14,"fim":16,)"
       R"("justificativa":"Numero pulado por falha","senhaCertificado":"s"})",
       500, "Nenhum certificado do CNPJ"},
      {"a certificate named by a path",
       R"({"cnpj":"11222333000181","serie":1,"inicio":10,"fim":10,"certificado":"../a.pfx",)"
       R"("justificativa":"Numero pulado por falha","senhaCertificado":"s"})",
       500, "Certificado deve ser um arquivo .pfx ou .p12 da pasta de certificados"},
      {"a rejected note's",
       R"({"cnpj":"11222333000181","serie":1,"inicio":7,"fim":7,)"
       R"("justificativa":"Numero pulado por falha","senhaCertificado":"s"})",
       500, "Nenhum certificado do CNPJ"},
      {"a range voided already",
       R"({"cnpj":"11222333000181","serie":1,"inicio":4,"fim":5,)"
       R"("justificativa":"Numero pulado por falha","senhaCertificado":"s"})",
       500, "A faixa 3 a 4 já foi inutilizada (protocolo 135260000000007)"},
      {"a reason too short",
       R"({"cnpj":"11222333000181","serie":1,"inicio":2,"fim":2,)"
       R"("justificativa":"Curta","senhaCertificado":"s"})",
       500, "Justificativa da inutilizacao deve ter de 15 a 255 caracteres (tem 5)"},
      {"first above the last",
       R"({"cnpj":"11222333000181","serie":1,"inicio":5,"fim":2,)"
       R"("justificativa":"Numero pulado por falha","senhaCertificado":"s"})",
       500, "Faixa inicial maior que a faixa final"},
      {"no certificate of the issuer",
       R"({"cnpj":"11222333000181","serie":1,"inicio":2,"fim":2,)"
       R"("justificativa":"Numero pulado por falha","senhaCertificado":"s"})",
       500, "Nenhum certificado do CNPJ 11222333000181"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = json::ParseJSONValue(c.body);
    ASSERT_TRUE(body);
    const platform::Answer answer =
        VoidNumbers(services.Borrow(), {folder.path()}, reader, "2026-12-14", *body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_NE(answer.body.find(c.erro), std::string::npos) << answer.body;
  }
  // Nothing was kept: no request was signed.
  size_t kept = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++kept;
  }
  EXPECT_EQ(kept, files.size());
}

}  // namespace
}  // namespace nfce
