// The five replacements of DecodificarXml.
#include "nfce/decodificar_xml.h"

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

}  // namespace

std::string DecodificarXml(std::string_view xml) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEntities{
      {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}}};
  std::string text(xml);
  for (const auto& [entity, character] : kEntities) text = ReplaceAll(text, entity, character);
  return text;
}

}  // namespace nfce
