// Texts made fit for the schema's text type, and escaped as the standard asks.
#include "fiscal/xml/xml_text.h"

#include <gtest/gtest.h>

#include "fiscal/document/text_fit.h"

namespace fiscal {
namespace {

TEST(XmlText, FitsAndEscapesFreeText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  Pão & \"Café\" <grande>\r\n", "<x>Pão &amp; &quot;Café&quot; &lt;grande&gt;</x>"},
      {"D'Ávila\tLtda", "<x>D&#39;Ávila Ltda</x>"},
      {"linha 1\nlinha 2", "<x>linha 1 linha 2</x>"},
      {"Documento emitido por ME/EPP optante pelo Simples Nacional. ",
       "<x>Documento emitido por ME/EPP optante pelo Simples Nacional.</x>"},
      {"  ", "<x></x>"},
  };
  for (const auto& [text, xml] : cases) {
    SCOPED_TRACE(text);
    XmlText x;
    x.Leaf("x", FitText(text));
    EXPECT_EQ(x.str(), xml);
  }
}

// What a front end types that the schema's text type refuses, made to fit; and the field's
// length counted in characters, cut where a character ends.
TEST(XmlText, TransliteratesDropsAndCutsToTheField) {
  const struct {
    std::string_view text;
    size_t max_chars;
    std::string_view fitted;
  } cases[] = {
      {"X-Burguer D\u2019Ajuda", 120, "X-Burguer D'Ajuda"},
      {"Caf\u00e9 \u2013 expresso \u2014 duplo", 120, "Café - expresso - duplo"},
      {"\u201cEspecial\u201d\u2026", 120, "\"Especial\"..."},
      {"\u0141\u00f3d\u017a \u0160ibenik \u0152uvre", 60, "Lódz Sibenik OEuvre"},
      {"Pizza \U0001F355 grande\u2122", 60, "Pizza  grande"},
      {"\u00a0sem\u00adgl\u00faten\u2009\x01\x7f", 60, "semglúten"},
      {"bad \xff\xc3 bytes", 60, "bad  bytes"},
      {"Rua \u00c1guas Claras", 6, "Rua \u00c1g"},
      {"Rua \u00c1guas Claras", 5, "Rua \u00c1"},
      {"Rua  \u00c1guas", 4, "Rua"},
      {"Cliente desistiu da compra \r\n", 255, "Cliente desistiu da compra"},
      {"Cliente desistiu\r\nda compra", 255, "Cliente desistiu da compra"},
      {"Bom Sabor, Ltda", 60, "Bom Sabor, Ltda"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FitField(c.text, c.max_chars), c.fitted);
  }
  // 130 characters of which the 120th is two bytes long: cut after it, never inside it.
  const std::string name = std::string(119, 'a') + "\u00e7" + std::string(10, 'b');
  EXPECT_EQ(FitField(name, 120), std::string(119, 'a') + "\u00e7");
}

}  // namespace
}  // namespace fiscal
