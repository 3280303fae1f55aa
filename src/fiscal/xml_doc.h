// Owners of libxml2 documents and strings, and the one way this program parses XML text.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#include <memory>
#include <string_view>

#include "platform/free_with.h"

namespace fiscal {

using XmlDocPtr = std::unique_ptr<xmlDoc, platform::FreeWith<xmlFreeDoc>>;
struct XmlFree {  // xmlFree is a variable, not a function
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlFree>;

// No network access and nothing printed: the text may come from outside (a request, the
// authority's answer). A null encoding lets the document's own declaration decide.
inline XmlDocPtr ParseXml(std::string_view text, const char* encoding = "UTF-8") {
  return XmlDocPtr{xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, encoding,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)};
}

}  // namespace fiscal
