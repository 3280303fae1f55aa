// DecodificarXml: undoes the entity encoding a front end may have put over a note's XML.
#pragma once

#include <string>
#include <string_view>

namespace nfce {

// Replaces every "&amp;" by "&", then every "&lt;", "&gt;", "&quot;" and "&apos;" by the
// character, each over the whole text in this order: so "&amp;lt;", a doubly encoded "<",
// also ends as "<". A text without entities comes back unchanged.
std::string DecodificarXml(std::string_view xml);

// The note's XML under however many layers of entity encoding a front end put over it (none,
// once, twice ...), each layer undone in one pass ("&amp;lt;" is "&lt;" after one layer, as the
// note's own text holds it), as long as the text starts with an encoded "<" rather than "<"
// itself. Blanks around the document go. A text that does not look like encoded XML comes back
// trimmed only.
std::string UndoEntityEncoding(std::string_view xml);

}  // namespace nfce
