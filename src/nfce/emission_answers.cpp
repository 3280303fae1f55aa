// MontarErros and EscaparJson: the texts the NFC-e answers share.
#include "nfce/emission_answers.h"

#include "json/json.h"

namespace nfce {

std::string MontarErros(std::string_view text) {
  std::string list;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    list += "\"" + json::EscapeString(text.substr(start, end - start)) + "\",";
    const bool crlf = text.substr(end).starts_with("\r\n");
    start = end + (crlf ? 2 : 1);
  }
  if (!list.empty()) list.pop_back();
  return "{\"erros\":[" + list + "]}";
}

std::string EscaparJson(std::string_view xml) {
  // The replacements in their order reduce to one pass: escape \ and ", drop CR and LF.
  std::string out;
  out.reserve(xml.size() + xml.size() / 16);
  for (char c : xml) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c != '\r' && c != '\n') {
      out += c;
    }
  }
  return out;
}

}  // namespace nfce
