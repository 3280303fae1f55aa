// Shared document reads.
#include "tickets/document_reads.h"

#include "platform/user_error.h"

namespace tickets {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

const json::Value& AsObject(const json::Value& element) {
  if (element.kind() != json::Kind::Object) throw platform::UserError("Invalid class typecast");
  return element;
}

std::string JsonText(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::String:
      return Quoted(std::string(value.text()));
    case json::Kind::Number:
      return std::string(value.text());
    case json::Kind::True:
      return "true";
    case json::Kind::False:
      return "false";
    case json::Kind::Null:
      return "null";
    case json::Kind::Array: {
      std::string out = "[";
      for (size_t i = 0; i < value.elements().size(); ++i) {
        if (i) out += ',';
        out += JsonText(value.elements()[i]);
      }
      return out + "]";
    }
    case json::Kind::Object: {
      std::string out = "{";
      for (size_t i = 0; i < value.members().size(); ++i) {
        const auto& [name, member] = value.members()[i];
        if (i) out += ',';
        out.append(Quoted(name)).append(1, ':').append(JsonText(member));
      }
      return out + "}";
    }
  }
  return {};
}

}  // namespace tickets
