// Small readers and writers of XML text shared by the simulator's services.
#pragma once

#include <libxml/tree.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "fiscal/xml/xml_doc.h"

namespace sefaz_sim {

inline constexpr const char* kSimVerAplic = "SEFAZ-SIM-1.00";
// A message or note of the environment this authority does not serve (252).
inline constexpr const char* kAmbienteDiverge =
    "Rejeição: Ambiente informado diverge do Ambiente de recebimento";

inline xmlNode* ChildNamed(xmlNode* parent, std::string_view name) {
  for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name)) return n;
  }
  return nullptr;
}

inline xmlNode* PathOf(xmlNode* node, std::initializer_list<std::string_view> names) {
  for (auto name : names) node = ChildNamed(node, name);
  return node;
}

inline std::string TextOf(xmlNode* node) {
  if (!node) return {};
  fiscal::XmlCharPtr text{xmlNodeGetContent(node)};
  return text ? reinterpret_cast<const char*>(text.get()) : "";
}

// The text of parent's child of that name; empty when there is none.
inline std::string TextOf(xmlNode* parent, std::string_view name) {
  return TextOf(ChildNamed(parent, name));
}

inline std::string AttributeOf(xmlNode* node, const char* name) {
  if (!node) return {};
  fiscal::XmlCharPtr text{xmlGetProp(node, BAD_CAST name)};
  return text ? reinterpret_cast<const char*>(text.get()) : "";
}

inline std::string Leaf(std::string_view name, std::string_view value) {
  return std::string("<").append(name).append(">").append(value).append("</").append(name).append(
      ">");
}

// Now in Brasília time, as the authorities stamp their answers: "2025-07-15T12:50:00-03:00".
std::string BrasiliaNow();

// The instant of "AAAA-MM-DDThh:mm:ss-03:00" (the offset required); nothing for another text.
std::optional<std::chrono::system_clock::time_point> InstantOf(const std::string& date_time);

// The CNPJ of the certificate in a Signature's KeyInfo; empty when there is none.
std::string SignatureCnpj(xmlNode* signature);

}  // namespace sefaz_sim
