// Reading parsed XML.
#include "fiscal/xml/xml_read.h"

#include "fiscal/xml/xml_doc.h"

namespace fiscal {
namespace {

std::string Owned(const XmlCharPtr& text) { return std::string(Chars(text.get())); }

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The walks below a node, shared by the const readers and the mutable ones (Node is xmlNode or
// const xmlNode): depth first in document order, through elements only.
template <typename Node>
Node* FirstBelow(Node* node, std::string_view name) {
  for (Node* c = node ? node->children : nullptr; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (IsElement(c, name)) return c;
    if (Node* found = FirstBelow(c, name)) return found;
  }
  return nullptr;
}

template <typename Node, typename Wanted>
void CollectBelow(Node* node, const Wanted& wanted, std::vector<Node*>& found) {
  for (Node* c = node ? node->children : nullptr; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (wanted(c)) found.push_back(c);
    CollectBelow(c, wanted, found);
  }
}

template <typename Node>
std::vector<Node*> NamedBelow(Node* node, std::string_view name, std::string_view namespace_uri) {
  std::vector<Node*> found;
  CollectBelow(
      node, [&](const xmlNode* c) { return IsElement(c, name, namespace_uri); }, found);
  return found;
}

}  // namespace

std::string_view Chars(const xmlChar* text) {
  return text ? reinterpret_cast<const char*>(text) : "";
}

std::string_view LocalName(const xmlNode* node) { return node ? Chars(node->name) : ""; }

bool IsElement(const xmlNode* node, std::string_view name) {
  return node && node->type == XML_ELEMENT_NODE && LocalName(node) == name;
}

std::string_view NamespaceUri(const xmlNode* node) {
  return node && node->ns ? Chars(node->ns->href) : std::string_view();
}

bool IsElement(const xmlNode* node, std::string_view name, std::string_view namespace_uri) {
  return IsElement(node, name) && NamespaceUri(node) == namespace_uri;
}

const xmlNode* FirstChildElement(const xmlNode* node) {
  for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) return c;
  }
  return nullptr;
}

const xmlNode* ChildElement(const xmlNode* node, std::string_view name) {
  for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
    if (IsElement(c, name)) return c;
  }
  return nullptr;
}

std::vector<const xmlNode*> ChildElements(const xmlNode* node) {
  std::vector<const xmlNode*> found;
  for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) found.push_back(c);
  }
  return found;
}

std::vector<const xmlNode*> ChildElements(const xmlNode* node, std::string_view name) {
  std::vector<const xmlNode*> found;
  for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
    if (IsElement(c, name)) found.push_back(c);
  }
  return found;
}

const xmlNode* DescendantElement(const xmlNode* node, std::string_view name) {
  return FirstBelow(node, name);
}

xmlNode* DescendantElement(xmlNode* node, std::string_view name) { return FirstBelow(node, name); }

std::vector<const xmlNode*> DescendantElements(const xmlNode* node) {
  std::vector<const xmlNode*> found;
  CollectBelow(
      node, [](const xmlNode*) { return true; }, found);
  return found;
}

std::vector<const xmlNode*> DescendantElements(const xmlNode* node, std::string_view name,
                                               std::string_view namespace_uri) {
  return NamedBelow(node, name, namespace_uri);
}

std::vector<xmlNode*> DescendantElements(xmlNode* node, std::string_view name,
                                         std::string_view namespace_uri) {
  return NamedBelow(node, name, namespace_uri);
}

const xmlNode* ElementAt(const xmlNode* node, std::string_view path) {
  while (node && !path.empty()) {
    const size_t slash = path.find('/');
    node = ChildElement(node, path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return node;
}

std::string Text(const xmlNode* node) {
  if (!node) return {};
  const std::string content = Owned(XmlCharPtr{xmlNodeGetContent(node)});
  std::string_view text = content;
  while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string TextAt(const xmlNode* node, std::string_view path) {
  return Text(ElementAt(node, path));
}

std::string Attribute(const xmlNode* node, std::string_view name) {
  if (!node) return {};
  const std::string key(name);
  return Owned(XmlCharPtr{xmlGetProp(node, reinterpret_cast<const xmlChar*>(key.c_str()))});
}

}  // namespace fiscal
