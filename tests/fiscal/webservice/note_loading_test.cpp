// Notes loaded back from XML: the shapes other software writes, and the texts that hold none.
#include "fiscal/webservice/note_loading.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/user_error.h"
#include "test_support/webservice_fixture.h"

namespace fiscal {
namespace {

std::string OtherIssuer(const std::string& name) {
  return testing::ReadTestText(std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "nfce/other_issuers" /
                               name);
}

TEST(LoadNotes, ReadsEveryNoteWhateverItsWriter) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> chaves;
    std::string cnpj, nProt;  // of the first note
  };
  const std::string bare = testing::TestNote(77);
  const std::string lot =
      "<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
      "<idLote>1</idLote><indSinc>0</indSinc>" +
      testing::TestNote(78) + testing::TestNote(79) + "</enviNFe>";
  const Case cases[] = {
      {"SP, indented after signing, with its protocol",
       OtherIssuer("nfce_sp_other_issuer.xml"),
       {"35251145987005000198650010000045121507182639"},
       "45987005000198",
       "135250004518931"},
      {"SC through SVRS, one line, attributes in another order",
       OtherIssuer("nfce_sc_svrs_simple.xml"),
       {"42250907123456000198650020000880171316409926"},
       "07123456000198",
       "342250012345678"},
      {"MG, a bare signed note with escapes in its texts",
       OtherIssuer("nfce_mg_without_protocol.xml"),
       {"31251220876543000184650010000003011770012340"},
       "20876543000184",
       ""},
      {"byte-order mark and declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + bare,
       {testing::KeyOfNote(bare)},
       "11222333000181",
       ""},
      {"a lot of two notes",
       lot,
       {testing::KeyOfNote(testing::TestNote(78)), testing::KeyOfNote(testing::TestNote(79))},
       "11222333000181",
       ""},
      {"empty", "", {}, "", ""},
      {"no markup at all", "nada aqui", {}, "", ""},
      {"a document without a note",
       "<retConsSitNFe><cStat>217</cStat></retConsSitNFe>",
       {},
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<LoadedNote> notes = LoadNotes(c.xml);
    std::vector<std::string> chaves;
    for (const LoadedNote& note : notes) chaves.push_back(note.chave);
    EXPECT_EQ(chaves, c.chaves);
    if (notes.empty()) continue;
    EXPECT_EQ(notes[0].emitCNPJ, c.cnpj);
    EXPECT_EQ(notes[0].mod, "65");
    EXPECT_EQ(notes[0].tpAmb.empty(), false);
    EXPECT_EQ(notes[0].protocol ? notes[0].protocol->nProt : "", c.nProt);
    if (c.chaves.size() == 1) {
      EXPECT_EQ(notes[0].xml, c.xml);  // never rewritten
    }
    // What its receipt prints comes with it, read in the same pass as the receipt reads the
    // text alone, without the blanks an indenting writer leaves around values.
    ASSERT_TRUE(notes[0].receipt);
    const DanfeData& loaded = *notes[0].receipt;
    const DanfeData alone = ReadDanfeData(notes[0].xml);
    EXPECT_EQ(loaded.chave, notes[0].chave);
    EXPECT_EQ(loaded.nProt, c.nProt);
    EXPECT_EQ(loaded.emitCnpj, alone.emitCnpj);
    EXPECT_EQ(loaded.vNF, alone.vNF);
    EXPECT_EQ(loaded.qrCode, alone.qrCode);
    EXPECT_EQ(loaded.dhRecbto, alone.dhRecbto);
    ASSERT_EQ(loaded.items.size(), alone.items.size());
    ASSERT_FALSE(loaded.items.empty());
    for (const std::string& value : {loaded.qrCode, loaded.urlChave, loaded.items[0].xProd}) {
      ASSERT_FALSE(value.empty());
      EXPECT_FALSE(std::isspace(static_cast<unsigned char>(value.front()))) << value;
      EXPECT_FALSE(std::isspace(static_cast<unsigned char>(value.back()))) << value;
    }
  }
}

TEST(LoadNotes, ReadsTheProtocolOfItsOwnNote) {
  const std::string xml = OtherIssuer("nfce_sp_other_issuer.xml");
  const LoadedNote note = LoadNotes(xml).at(0);
  ASSERT_TRUE(note.protocol);
  EXPECT_EQ(note.protocol->cStat, 100);
  EXPECT_EQ(note.protocol->chNFe, note.chave);
  EXPECT_EQ(note.protocol->dhRecbto, "2025-11-03T19:42:12-03:00");
  EXPECT_EQ(note.cUF, "35");
  EXPECT_EQ(note.dhEmi, "2025-11-03T19:42:10-03:00");
  // A protocol of another key is not this note's.
  std::string other = xml;
  other.replace(other.find("<chNFe>35251145987005000198650010000045121507182639</chNFe>") + 7, 2,
                "43");
  EXPECT_FALSE(LoadNotes(other).at(0).protocol);
}

TEST(LoadNotes, SaysWhatIsWrongWithATextThatIsNotWellFormed) {
  const std::pair<std::string, std::string> cases[] = {
      {"<nfeProc><NFe></nfeProc>",
       "XML da NFC-e mal formado: linha 1, coluna 25: Opening and ending tag mismatch: NFe"},
      {"<NFe>\n<xNome>Bar & Cia</xNome></NFe>", "XML da NFC-e mal formado: linha 2, coluna 13: "},
      {"<NFe>" + std::string(kMaxNoteXmlBytes, ' ') + "</NFe>",
       "XML da NFC-e grande demais: 2097163 bytes (limite 2097152)"},
  };
  for (const auto& [xml, message] : cases) {
    SCOPED_TRACE(message);
    try {
      LoadNotes(xml);
      ADD_FAILURE() << "loaded";
    } catch (const platform::UserError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(message)) << e.what();
    }
  }
}

}  // namespace
}  // namespace fiscal
