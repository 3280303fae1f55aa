// Reading parsed XML: elements found by their local names (whatever prefix the writer chose),
// texts and attributes read one way, with one rule for the blanks around a value.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

namespace fiscal {

// Characters libxml2 hands out (a name, a URI, a value) as text; empty for null. The view
// lives as long as what holds the characters.
std::string_view Chars(const xmlChar* text);

// The element's local name; empty for a null node.
std::string_view LocalName(const xmlNode* node);
// The namespace the node's name is in; empty for none or a null node.
std::string_view NamespaceUri(const xmlNode* node);
// Whether the node is an element of that local name.
bool IsElement(const xmlNode* node, std::string_view name);
// Whether it is one of that local name in that namespace, whatever its prefix: where another
// vocabulary may use the same name, as a Signature that is not XML-DSig's.
bool IsElement(const xmlNode* node, std::string_view name, std::string_view namespace_uri);

// The first child element, or the first one of that name; null when there is none or the
// node itself is null.
const xmlNode* FirstChildElement(const xmlNode* node);
const xmlNode* ChildElement(const xmlNode* node, std::string_view name);
// Every child element, or every one of that name, in document order.
std::vector<const xmlNode*> ChildElements(const xmlNode* node);
std::vector<const xmlNode*> ChildElements(const xmlNode* node, std::string_view name);
// The first element of that name anywhere below the node, in document order. The readers
// below a node go down through elements only, as the child readers see the tree: never into
// an entity reference, whose child is the entity's declaration in the document type.
const xmlNode* DescendantElement(const xmlNode* node, std::string_view name);
// Every element below the node, or every one of that name in that namespace, in document
// order (a match's own descendants included).
std::vector<const xmlNode*> DescendantElements(const xmlNode* node);
std::vector<const xmlNode*> DescendantElements(const xmlNode* node, std::string_view name,
                                               std::string_view namespace_uri);
// The same two finds in a tree the caller goes on to change (xmlsec signs and verifies in
// place): what lies below a node it may change, it may change too.
xmlNode* DescendantElement(xmlNode* node, std::string_view name);
std::vector<xmlNode*> DescendantElements(xmlNode* node, std::string_view name,
                                         std::string_view namespace_uri);
// The element at a "/"-separated path of child names ("infNFeSupl/qrCode"), or null.
const xmlNode* ElementAt(const xmlNode* node, std::string_view path);

// The element's text without the blanks (space, tab, CR, LF) around it: an indenting writer
// leaves them, a QR code in CDATA over several lines too, and no value of the standard begins
// or ends with one. Empty for a null node.
std::string Text(const xmlNode* node);
// Text(ElementAt(node, path)).
std::string TextAt(const xmlNode* node, std::string_view path);
// The attribute's value as written; empty when the node or the attribute is missing.
std::string Attribute(const xmlNode* node, std::string_view name);

}  // namespace fiscal
