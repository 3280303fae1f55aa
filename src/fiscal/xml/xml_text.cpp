// XML text building for the fiscal documents.
#include "fiscal/xml/xml_text.h"

namespace fiscal {

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void XmlText::Open(std::string_view tag, std::string_view attributes) {
  text_ += '<';
  text_ += tag;
  text_ += attributes;
  text_ += '>';
}

void XmlText::Close(std::string_view tag) {
  text_ += "</";
  text_ += tag;
  text_ += '>';
}

void XmlText::Leaf(std::string_view tag, std::string_view text) {
  Open(tag);
  text_ += EscapeXml(text);
  Close(tag);
}

void XmlText::LeafIfNotEmpty(std::string_view tag, std::string_view text) {
  if (!text.empty()) Leaf(tag, text);
}

}  // namespace fiscal
