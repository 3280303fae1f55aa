// DecodificarXml: undoes the entity encoding a front end may have put over a note's XML.
#pragma once

#include <string>
#include <string_view>

namespace nfce {

// Replaces every "&amp;" by "&", then every "&lt;", "&gt;", "&quot;" and "&apos;" by the
// character, each over the whole text in this order: so "&amp;lt;", a doubly encoded "<",
// also ends as "<". A text without entities comes back unchanged.
std::string DecodificarXml(std::string_view xml);

}  // namespace nfce
