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

}  // namespace
}  // namespace fiscal
