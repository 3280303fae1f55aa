// Writing a tree back as JSON text.
#include "json/json.h"

namespace json {
namespace {

void Write(const Value& value, const WriteOptions& options, std::string& out);

void WriteObject(const Value& value, const WriteOptions& options, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& [name, member] : value.members()) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += EscapeString(name);
    out += "\":";
    if (options.replaced && options.replaced(name)) {
      out += '"';
      out += EscapeString(options.replacement);
      out += '"';
    } else {
      Write(member, options, out);
    }
  }
  out += '}';
}

void WriteArray(const Value& value, const WriteOptions& options, std::string& out) {
  out += '[';
  bool first = true;
  for (const Value& element : value.elements()) {
    if (!first) out += ',';
    first = false;
    Write(element, options, out);
  }
  out += ']';
}

// Nesting is bounded by the parser, so the recursion is too.
void Write(const Value& value, const WriteOptions& options, std::string& out) {
  switch (value.kind()) {
    case Kind::Object:
      return WriteObject(value, options, out);
    case Kind::Array:
      return WriteArray(value, options, out);
    case Kind::String:
      out += '"';
      out += EscapeString(value.text());
      out += '"';
      return;
    case Kind::Number:
      out += value.text();
      return;
    case Kind::True:
      out += "true";
      return;
    case Kind::False:
      out += "false";
      return;
    case Kind::Null:
      out += "null";
      return;
  }
}

}  // namespace

std::string ToJSON(const Value& value, const WriteOptions& options) {
  std::string out;
  Write(value, options, out);
  return out;
}

}  // namespace json
