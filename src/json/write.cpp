// Writing a tree back as JSON text.
#include "json/json.h"

namespace json {
namespace {

void Write(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.members()) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += EscapeString(name);
        out += "\":";
        Write(member, out);
      }
      out += '}';
      break;
    }
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& element : value.elements()) {
        if (!first) out += ',';
        first = false;
        Write(element, out);
      }
      out += ']';
      break;
    }
    case Kind::String:
      out += '"';
      out += EscapeString(value.text());
      out += '"';
      break;
    case Kind::Number:
      out += value.text();
      break;
    case Kind::True:
      out += "true";
      break;
    case Kind::False:
      out += "false";
      break;
    case Kind::Null:
      out += "null";
      break;
  }
}

}  // namespace

std::string ToJSON(const Value& value) {
  std::string out;
  Write(value, out);
  return out;
}

}  // namespace json
