// The texts of a cancellation: the decoding of the note's XML and the sixteen-line answer.
#include "nfce/cancellation_answer.h"

#include <gtest/gtest.h>

#include "nfce/entity_decoding.h"

namespace nfce::testing {
namespace {

// The order matters for doubly encoded notes: "&amp;lt;" first becomes "&lt;" and then "<". With
// the ampersand last it would stop at "&lt;". A replacement does not look again at its own output,
// so "&amp;amp;" ends as "&amp;". Other spellings, capitals or a missing semicolon leave the text
// as it is.
TEST(DecodificarXml, DecodesTheFiveEntitiesAmpersandFirst) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<NFe><xNome>A</xNome></NFe>", "<NFe><xNome>A</xNome></NFe>"},
      {"&lt;NFe versao=&quot;4.00&quot;&gt;&lt;/NFe&gt;", "<NFe versao=\"4.00\"></NFe>"},
      {"&amp;lt;NFe&amp;gt;", "<NFe>"},  // doubly encoded
      {"&amp;amp;", "&amp;"},            // each replacement runs once over the text
      {"Bar &amp; Cia d&apos;Oeste", "Bar & Cia d'Oeste"},
      {"&#39; &AMP; &amp", "&#39; &AMP; &amp"},  // only the five, exactly
      {"", ""},
  };
  for (const auto& [xml, decoded] : cases) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(DecodificarXml(xml), decoded);
  }
}

// The time is shown as written, without moving it between zones: 00:00:01-04:00 stays 00:00:01.
// Exact midnight drops the time, one second later does not. An empty text or one in another form
// comes back unchanged.
TEST(DataHoraRegional, ShortDateAndLongTimeOfTheMachineMidnightWithoutTime) {
  const platform::Regional brasil = platform::Regional::FromLocale("pt_BR.UTF-8");
  const platform::Regional c = platform::Regional::FromLocale("C");
  const struct {
    std::string text;
    // A reference, so both Regional objects have to be declared before the table and outlive it.
    const platform::Regional& regional;
    std::string shown;
  } cases[] = {
      {"2024-03-25T14:05:09-03:00", brasil, "25/03/2024 14:05:09"},
      {"2024-03-25T00:00:00-03:00", brasil, "25/03/2024"},
      {"2024-03-25T00:00:01-04:00", brasil, "25/03/2024 00:00:01"},
      {"2024-03-25T14:05:09-03:00", c, "03/25/24 14:05:09"},
      {"", brasil, ""},
      {"25/03/2024", brasil, "25/03/2024"},
  };
  for (const auto& [text, regional, shown] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DataHoraRegional(text, regional), shown);
  }
}

// Compares the whole answer byte by byte, as the order of the members, the CRLF line ends and the
// quotes around numbers such as `cStat` are all part of it. `CNPJDest` and `emailDest` are never
// set here and still get their line, with an empty text.
TEST(CancellationAnswer, SixteenLinesWithTheEventOnlyWhenRegistered) {
  const platform::Regional brasil = platform::Regional::FromLocale("pt_BR.UTF-8");
  fiscal::EventResult evento;
  evento.Id = "ID135250000000042";
  evento.verAplic = "SP_EVENTOS_PL_100";
  evento.cOrgao = "35";
  evento.cStat = 135;
  evento.xMotivo = "Evento registrado e vinculado a NF-e";
  evento.chNFe = "35250711222333000181650010000001231839204610";
  evento.tpEvento = "110111";
  evento.xEvento = "Cancelamento homologado";
  evento.nSeqEvento = "1";
  evento.dhRegEvento = "2024-03-25T14:05:09-03:00";
  evento.nProt = "135250000000042";
  // Holds a line break and quotes on purpose: the break is dropped and the quotes are escaped, so
  // the event stays on one line of the answer.
  const std::string proc = "<procEventoNFe versao=\"1.00\">\n<evento/></procEventoNFe>";
  EXPECT_EQ(CancellationAnswer(evento, proc, brasil),
            "{\r\n"
            "\"Id\":\"ID135250000000042\",\r\n"
            "\"verAplic\":\"SP_EVENTOS_PL_100\",\r\n"
            "\"cOrgao\":\"35\",\r\n"
            "\"cStat\":\"135\",\r\n"
            "\"xMotivo\":\"Evento registrado e vinculado a NF-e\",\r\n"
            "\"chNFe\":\"35250711222333000181650010000001231839204610\",\r\n"
            "\"tpEvento\":\"110111\",\r\n"
            "\"xEvento\":\"Cancelamento homologado\",\r\n"
            "\"nSeqEvento\":\"1\",\r\n"
            "\"CNPJDest\":\"\",\r\n"
            "\"emailDest\":\"\",\r\n"
            "\"dhRegEvento\":\"25/03/2024 14:05:09\",\r\n"
            "\"Protocolo\":\"135250000000042\",\r\n"
            "\"xmlEvento\":\"<procEventoNFe versao=\\\"1.00\\\"><evento/></procEventoNFe>\"\r\n"
            "}\r\n");

  // A rejection: its own status and reason, texts escaped as JSON, no event XML.
  evento.cStat = 573;
  evento.xMotivo = "Rejeição: Duplicidade de evento \"110111\"";
  evento.xEvento.clear();
  evento.nProt.clear();
  // The event XML is passed in again, so the empty `xmlEvento` comes from the status 573 and not
  // from a missing text.
  const std::string rejected = CancellationAnswer(evento, proc, brasil);
  EXPECT_NE(rejected.find("\"cStat\":\"573\",\r\n\"xMotivo\":\"Rejeição: Duplicidade de evento "
                          "\\\"110111\\\"\",\r\n"),
            std::string::npos)
      << rejected;
  EXPECT_TRUE(rejected.ends_with("\"Protocolo\":\"\",\r\n\"xmlEvento\":\"\"\r\n}\r\n")) << rejected;
}

}  // namespace
}  // namespace nfce::testing
