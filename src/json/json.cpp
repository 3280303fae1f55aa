// Parsing into our own compact tree (RapidJSON's SAX reader, numbers kept as literals) and path
// lookup.
#include "json/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/secret.h"

namespace json {

static_assert(sizeof(Value) == 16, "a node stays 16 bytes: the tree's size depends on it");

namespace {

// Deep nesting would exhaust the stack when the tree is destroyed; no request needs it.
constexpr size_t kMaxDepth = 256;

template <class T>
T* NewBlock(size_t count) {
  return std::make_unique<T[]>(count).release();
}
template <class T>
void FreeBlock(void* block) {
  std::unique_ptr<T[]> owner(static_cast<T*>(block));
}

// First pass: checks the text and counts each container's children, in the order the
// containers open, so that the second pass gives each one block of exactly its size and the
// tree never needs more memory than it finally takes.
class Counter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Counter> {
 public:
  bool Default() { return true; }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
  bool StartObject() { return Open(); }
  bool EndObject(rapidjson::SizeType count) { return Close(count); }
  bool StartArray() { return Open(); }
  bool EndArray(rapidjson::SizeType count) { return Close(count); }

  std::vector<uint32_t> counts;

 private:
  bool Open() {
    if (open_.size() >= kMaxDepth) return false;
    open_.push_back(counts.size());
    counts.push_back(0);
    return true;
  }
  bool Close(rapidjson::SizeType count) {
    counts[open_.back()] = count;
    open_.pop_back();
    return true;
  }
  std::vector<size_t> open_;
};

// Second pass over the checked text: fills the tree in place.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  TreeBuilder(Value& root, const std::vector<uint32_t>& counts) : root_(root), counts_(counts) {}

  bool Null() {
    Next();
    return true;
  }
  bool Bool(bool b) {
    Next() = Value(b ? Kind::True : Kind::False);
    return true;
  }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    Next() = Value(Kind::Number, {str, length});
    return true;
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    Next() = Value(Kind::String, {str, length});
    return true;
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    const Open& top = open_.back();
    top.container->members()[top.filled].first.assign(str, length);
    return true;
  }
  bool StartObject() { return Start(Kind::Object); }
  bool EndObject(rapidjson::SizeType) { return End(); }
  bool StartArray() { return Start(Kind::Array); }
  bool EndArray(rapidjson::SizeType) { return End(); }

 private:
  struct Open {
    Value* container;
    size_t filled;
  };

  // The slot the next value goes to.
  Value& Next() {
    if (open_.empty()) return root_;
    Open& top = open_.back();
    const size_t at = top.filled++;
    if (top.container->kind() == Kind::Object) return top.container->members()[at].second;
    return top.container->elements()[at];
  }
  bool Start(Kind kind) {
    Value& slot = Next();
    slot.MakeContainer(kind, counts_[next_count_++]);
    open_.push_back({&slot, 0});
    return true;
  }
  bool End() {
    open_.pop_back();
    return true;
  }

  Value& root_;
  const std::vector<uint32_t>& counts_;
  size_t next_count_ = 0;
  std::vector<Open> open_;
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The reader's scratch stack holds a copy of every string it decodes, a certificate password
// and a CSC among them; it is wiped before its memory is given back. Each block keeps its size
// in front of it, since the reader frees without saying how much.
class WipingAllocator {
 public:
  static const bool kNeedFree = true;

  void* Malloc(size_t size) {
    if (size == 0) return nullptr;
    char* block = static_cast<char*>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
  }
  void* Realloc(void* old, size_t old_size, size_t new_size) {
    if (new_size == 0) {
      Free(old);
      return nullptr;
    }
    void* grown = Malloc(new_size);
    if (!grown) return nullptr;  // the old block stays the reader's
    if (old) std::memcpy(grown, old, std::min(old_size, new_size));
    Free(old);
    return grown;
  }
  static void Free(void* data) {
    if (!data) return;
    char* block = static_cast<char*>(data) - kHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    platform::Cleanse(data, size);
    std::free(block);
  }

 private:
  static constexpr size_t kHeader = alignof(std::max_align_t);
};

}  // namespace

Value::Value(Kind kind, std::string_view text) : kind_(kind) {
  if (text.empty() || (kind != Kind::String && kind != Kind::Number)) return;
  if (text.size() <= kInlineText) {
    std::memcpy(bytes_, text.data(), text.size());
    inline_size_ = static_cast<uint8_t>(text.size());
    return;
  }
  char* block = NewBlock<char>(text.size());
  std::memcpy(block, text.data(), text.size());
  SetBlock(block, static_cast<uint32_t>(text.size()));
}

Value::Value(const Value& other) : kind_(Kind::Null) { CopyFrom(other); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    Release();
    StealFrom(copy);
  }
  return *this;
}

Value::Value(Value&& other) noexcept : kind_(Kind::Null) { StealFrom(other); }

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Release();
    StealFrom(other);
  }
  return *this;
}

Value::~Value() { Release(); }

void* Value::Block() const {
  if (inline_size_ != kOnHeap) return nullptr;
  void* block;
  std::memcpy(&block, bytes_, sizeof block);
  return block;
}

uint32_t Value::BlockSize() const {
  if (inline_size_ != kOnHeap) return 0;
  uint32_t size;
  std::memcpy(&size, bytes_ + sizeof(void*), sizeof size);
  return size;
}

void Value::SetBlock(void* block, uint32_t size) {
  std::memcpy(bytes_, &block, sizeof block);
  std::memcpy(bytes_ + sizeof(void*), &size, sizeof size);
  inline_size_ = kOnHeap;
}

// A text may be a certificate password or a CSC, and a tree is freed on paths no caller
// watches (a route that parses its body again, an exception): every text is wiped as it goes.
void Value::Release() noexcept {
  if (void* block = Block()) {
    if (kind_ == Kind::Object) {
      FreeBlock<Member>(block);
    } else if (kind_ == Kind::Array) {
      FreeBlock<Value>(block);
    } else {
      platform::Cleanse(block, BlockSize());
      FreeBlock<char>(block);
    }
  }
  platform::Cleanse(bytes_, sizeof bytes_);
  inline_size_ = 0;
  kind_ = Kind::Null;
}

void Value::StealFrom(Value& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  inline_size_ = other.inline_size_;
  kind_ = other.kind_;
  platform::Cleanse(other.bytes_, sizeof other.bytes_);  // no copy of an inline text stays behind
  other.inline_size_ = 0;
  other.kind_ = Kind::Null;
}

void Value::CopyFrom(const Value& other) {
  if (other.kind_ == Kind::Object || other.kind_ == Kind::Array) {
    MakeContainer(other.kind_, other.BlockSize());
    if (kind_ == Kind::Object) {
      std::ranges::copy(other.members(), members().begin());
    } else {
      std::ranges::copy(other.elements(), elements().begin());
    }
    return;
  }
  Value copy(other.kind_, other.text());
  StealFrom(copy);
}

std::string_view Value::text() const {
  if (kind_ != Kind::String && kind_ != Kind::Number) return {};
  if (inline_size_ != kOnHeap) return {bytes_, inline_size_};
  return {static_cast<const char*>(Block()), BlockSize()};
}

std::span<const Member> Value::members() const {
  if (kind_ != Kind::Object) return {};
  return {static_cast<const Member*>(Block()), BlockSize()};
}

std::span<Member> Value::members() {
  if (kind_ != Kind::Object) return {};
  return {static_cast<Member*>(Block()), BlockSize()};
}

std::span<const Value> Value::elements() const {
  if (kind_ != Kind::Array) return {};
  return {static_cast<const Value*>(Block()), BlockSize()};
}

std::span<Value> Value::elements() {
  if (kind_ != Kind::Array) return {};
  return {static_cast<Value*>(Block()), BlockSize()};
}

void Value::MakeContainer(Kind kind, size_t count) {
  Release();
  kind_ = kind;
  if (count == 0) return;
  if (kind == Kind::Object) {
    SetBlock(NewBlock<Member>(count), static_cast<uint32_t>(count));
  } else {
    SetBlock(NewBlock<Value>(count), static_cast<uint32_t>(count));
  }
}

// Appending copies the block each time: fine for the few members built by hand.
Member& Value::AddMember(std::string_view name, Value value) {
  const auto old = members();
  Value grown;
  grown.MakeContainer(Kind::Object, old.size() + 1);
  std::ranges::move(old, grown.members().begin());
  Member& added = grown.members().back();
  added.first = std::string(name);
  added.second = std::move(value);
  *this = std::move(grown);
  return members().back();
}

Value& Value::AddElement(Value value) {
  const auto old = elements();
  Value grown;
  grown.MakeContainer(Kind::Array, old.size() + 1);
  std::ranges::move(old, grown.elements().begin());
  grown.elements().back() = std::move(value);
  *this = std::move(grown);
  return elements().back();
}

bool Value::RemoveMember(std::string_view name) {
  const auto old = members();
  auto it = std::ranges::find(old, name, &Member::first);
  if (it == old.end()) return false;
  Value shrunk;
  shrunk.MakeContainer(Kind::Object, old.size() - 1);
  auto out = std::ranges::move(old.begin(), it, shrunk.members().begin()).out;
  std::ranges::move(it + 1, old.end(), out);
  *this = std::move(shrunk);
  return true;
}

const Value* Value::Find(std::string_view name) const {
  for (const auto& [key, value] : members()) {
    if (key == name) return &value;
  }
  return nullptr;
}

namespace {

size_t Chunk(size_t bytes) { return std::max<size_t>(32, (bytes + 8 + 15) / 16 * 16); }

// What lies beyond the node itself.
size_t Beyond(const Value& value) {
  size_t total = 0;
  if (value.kind() == Kind::Object && !value.members().empty()) {
    total += Chunk(value.members().size_bytes() + 8);  // new[] keeps the count before the block
    for (const auto& [name, member] : value.members()) {
      if (name.size() > 15) total += Chunk(name.size() + 1);
      total += Beyond(member);
    }
  } else if (value.kind() == Kind::Array && !value.elements().empty()) {
    total += Chunk(value.elements().size_bytes() + 8);
    for (const Value& element : value.elements()) total += Beyond(element);
  } else if (value.text().size() > 14) {
    total += Chunk(value.text().size());
  }
  return total;
}

}  // namespace

size_t Footprint(const Value& root) { return Chunk(sizeof root) + Beyond(root); }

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
  constexpr unsigned kFlags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag |
      rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, WipingAllocator> reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  Counter counter;
  if (reader.Parse<kFlags>(stream, counter).IsError()) return nullptr;
  // After a closing brace or bracket only white space may follow; after a scalar, nothing.
  const char last = text[stream.Tell() - 1];
  const bool container = last == '}' || last == ']';
  for (size_t i = stream.Tell(); i < text.size(); ++i) {
    if (!container || !IsJsonSpace(text[i])) return nullptr;
  }
  auto root = std::make_unique<Value>();
  rapidjson::MemoryStream again(text.data(), text.size());
  TreeBuilder builder(*root, counter.counts);
  if (reader.Parse<kFlags>(again, builder).IsError()) return nullptr;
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
