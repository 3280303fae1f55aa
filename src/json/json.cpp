// Parsing into our own tree (RapidJSON's SAX reader, numbers kept as literals) and path lookup.
#include "json/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cctype>

namespace json {
namespace {

// Deep nesting would exhaust the stack when the tree is destroyed; no request needs it.
constexpr size_t kMaxDepth = 256;

class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  bool Null() { return Add(Value(Kind::Null)); }
  bool Bool(bool b) { return Add(Value(b ? Kind::True : Kind::False)); }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    return Add(Value(Kind::Number, std::string(str, length)));
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    return Add(Value(Kind::String, std::string(str, length)));
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    pending_key_.assign(str, length);
    return true;
  }
  bool StartObject() { return Open(Kind::Object); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(Kind::Array); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  std::unique_ptr<Value> TakeRoot() { return std::move(root_); }

 private:
  // Places a finished value into its parent (or as the root) and returns where it now lives.
  Value* Place(Value value) {
    if (open_.empty()) {
      root_ = std::make_unique<Value>(std::move(value));
      return root_.get();
    }
    Value& parent = *open_.back();
    if (parent.kind() == Kind::Object) {
      parent.members().emplace_back(std::move(pending_key_), std::move(value));
      return &parent.members().back().second;
    }
    parent.elements().push_back(std::move(value));
    return &parent.elements().back();
  }
  bool Add(Value value) {
    Place(std::move(value));
    return true;
  }
  // Containers are filled in place; a parent is never appended to while a child is open,
  // so the pointers on the open stack stay valid.
  bool Open(Kind kind) {
    if (open_.size() >= kMaxDepth) return false;
    open_.push_back(Place(Value(kind)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  std::unique_ptr<Value> root_;
  std::vector<Value*> open_;
  std::string pending_key_;
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

const Value* Value::Find(std::string_view name) const {
  for (const auto& [key, value] : members_) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Object:
      return "TJSONObject";
    case Kind::Array:
      return "TJSONArray";
    case Kind::String:
      return "TJSONString";
    case Kind::Number:
      return "TJSONNumber";
    case Kind::True:
      return "TJSONTrue";
    case Kind::False:
      return "TJSONFalse";
    case Kind::Null:
      return "TJSONNull";
  }
  return "";
}

std::unique_ptr<Value> ParseJSONValue(std::string_view text) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  TreeBuilder builder;
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag |
      rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
  if (reader.Parse<kFlags>(stream, builder).IsError()) return nullptr;
  auto root = builder.TakeRoot();
  if (!root) return nullptr;
  // After a closing brace or bracket only white space may follow; after a scalar, nothing.
  const bool container = root->kind() == Kind::Object || root->kind() == Kind::Array;
  for (size_t i = stream.Tell(); i < text.size(); ++i) {
    if (!container || !IsJsonSpace(text[i])) return nullptr;
  }
  return root;
}

const Value* FindPath(const Value& root, std::string_view path) {
  const Value* current = &root;
  if (path.empty()) return nullptr;
  size_t pos = 0;
  while (pos <= path.size()) {
    const size_t dot = path.find('.', pos);
    std::string_view step =
        path.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    const size_t bracket = step.find('[');
    std::string_view name = step.substr(0, bracket);
    if (name.empty() || current->kind() != Kind::Object) return nullptr;
    current = current->Find(name);
    if (!current) return nullptr;
    // Zero or more "[n]" indexes after the name.
    std::string_view rest = bracket == std::string_view::npos ? "" : step.substr(bracket);
    while (!rest.empty()) {
      const size_t close = rest.find(']');
      if (rest.front() != '[' || close == std::string_view::npos || close == 1) return nullptr;
      size_t index = 0;
      for (char c : rest.substr(1, close - 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return nullptr;
        index = index * 10 + static_cast<size_t>(c - '0');
        if (index > 1'000'000'000) return nullptr;
      }
      if (current->kind() != Kind::Array || index >= current->elements().size()) return nullptr;
      current = &current->elements()[index];
      rest.remove_prefix(close + 1);
    }
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return current;
}

std::string EscapeString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (u < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string ErrorJson(std::string_view message) {
  return "{\"erro\":\"" + EscapeString(message) + "\"}";
}

}  // namespace json
