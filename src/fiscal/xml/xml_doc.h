// Owners of libxml2 documents and strings, and the one way this program parses XML text.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/free_with.h"

namespace fiscal {

using XmlDocPtr = std::unique_ptr<xmlDoc, platform::FreeWith<xmlFreeDoc>>;
struct XmlFree {  // xmlFree is a variable, not a function
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlFree>;

// No network access and nothing printed: the text may come from outside (a request, the
// authority's answer). External entities are neither loaded nor substituted.
inline constexpr int kSafeParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// A null encoding lets the document's own declaration decide.
inline XmlDocPtr ParseXml(std::string_view text, const char* encoding = "UTF-8") {
  return XmlDocPtr{xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, encoding,
                                 kSafeParseOptions)};
}

// The same parse, telling what is wrong when the text is not well-formed: "linha 3, coluna 7:
// <libxml2's reason>" of the first error in `problem`. The errors stay in this parse's own
// context, so parses on other threads do not mix their reasons.
inline XmlDocPtr ParseXml(std::string_view text, std::string& problem) {
  using ContextPtr = std::unique_ptr<xmlParserCtxt, platform::FreeWith<xmlFreeParserCtxt>>;
  problem.clear();
  ContextPtr context{xmlNewParserCtxt()};
  if (!context) {
    problem = "sem memoria";
    return nullptr;
  }
  // Later errors only follow from the first: keep that one.
  context->_private = &problem;
  context->sax->serror = [](void* data, xmlErrorPtr error) {
    auto* first = static_cast<std::string*>(static_cast<xmlParserCtxtPtr>(data)->_private);
    if (!first->empty() || !error) return;
    std::string reason = error->message ? error->message : "documento mal formado";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    *first = "linha " + std::to_string(error->line) + ", coluna " + std::to_string(error->int2) +
             ": " + reason;
  };
  XmlDocPtr doc{xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()),
                                  nullptr, "UTF-8", kSafeParseOptions)};
  if (doc && context->wellFormed) {
    problem.clear();
    return doc;
  }
  if (problem.empty()) problem = "documento mal formado";
  return nullptr;
}

}  // namespace fiscal
