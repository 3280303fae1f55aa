// A minimal XML text builder: no declaration, no whitespace between tags, escaped content.
#pragma once

#include <string>
#include <string_view>

namespace fiscal {

// Escapes the five XML characters as the standard asks (&amp; &lt; &gt; &quot; &#39;).
std::string EscapeXml(std::string_view text);

class XmlText {
 public:
  // `attributes` is written verbatim after the name (already escaped, leading blank included).
  void Open(std::string_view tag, std::string_view attributes = {});
  void Close(std::string_view tag);
  // Writes <tag>text</tag> with the text escaped.
  void Leaf(std::string_view tag, std::string_view text);
  void LeafIfNotEmpty(std::string_view tag, std::string_view text);
  void Raw(std::string_view xml) { text_ += xml; }
  const std::string& str() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace fiscal
