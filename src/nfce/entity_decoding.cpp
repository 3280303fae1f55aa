// The five replacements of DecodificarXml.
#include "nfce/entity_decoding.h"

#include <array>
#include <utility>

namespace nfce {
namespace {

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  out.append(text, start);
  return out;
}

// One layer of encoding undone, left to right, each entity once.
std::string DecodeOnce(std::string_view text) {
  constexpr std::array<std::pair<std::string_view, char>, 10> kEntities{{{"&amp;", '&'},
                                                                         {"&lt;", '<'},
                                                                         {"&gt;", '>'},
                                                                         {"&quot;", '"'},
                                                                         {"&apos;", '\''},
                                                                         {"&#38;", '&'},
                                                                         {"&#60;", '<'},
                                                                         {"&#62;", '>'},
                                                                         {"&#34;", '"'},
                                                                         {"&#39;", '\''}}};
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    bool decoded = false;
    if (text[at] == '&') {
      for (const auto& [entity, character] : kEntities) {
        if (text.substr(at, entity.size()) == entity) {
          out += character;
          at += entity.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += text[at++];
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// An encoded document starts with an encoded "<" where a plain one starts with "<".
bool StartsEncoded(std::string_view text) {
  return text.starts_with("&lt;") || text.starts_with("&#60;") || text.starts_with("&amp;");
}

}  // namespace

std::string UndoEntityEncoding(std::string_view xml) {
  constexpr int kMostLayers = 4;
  std::string text(Trim(xml));
  for (int layer = 0; layer < kMostLayers && StartsEncoded(text); ++layer) {
    text = std::string(Trim(DecodeOnce(text)));
  }
  return text;
}

std::string DecodificarXml(std::string_view xml) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEntities{
      {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}}};
  std::string text(xml);
  for (const auto& [entity, character] : kEntities) text = ReplaceAll(text, entity, character);
  return text;
}

}  // namespace nfce
