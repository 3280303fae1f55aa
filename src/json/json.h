// The request document tree and its typed reads (GetValue / TryGetValue).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/regional.h"

namespace json {

enum class Kind : uint8_t { Object, Array, String, Number, True, False, Null };

class Value;
using Member = std::pair<std::string, Value>;

// One node of a parsed document. Objects keep their members in document order with duplicates;
// numbers keep their literal text exactly as written ("1.50", "1E+2").
//
// A node is 16 bytes: a text of up to 14 bytes (most numbers, codes and names) lies inside it,
// a longer one and the children of a container in one block of exactly their size. A body's
// tree thus takes a small multiple of the body (see the json tests), however hostile the body.
class Value {
 public:
  explicit Value(Kind kind = Kind::Null, std::string_view text = {});
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Kind kind() const { return kind_; }
  // A string's decoded text or a number's literal; empty for the other kinds.
  std::string_view text() const;
  // Empty for a value that is not an object (or not an array).
  std::span<const Member> members() const;
  std::span<Member> members();
  std::span<const Value> elements() const;
  std::span<Value> elements();

  // Building by hand (tests, small holders): append to an object or an array.
  Member& AddMember(std::string_view name, Value value);
  Value& AddElement(Value value);
  // Removes the first member of that name; false when there is none.
  bool RemoveMember(std::string_view name);

  // The first member of that name, or nullptr.
  const Value* Find(std::string_view name) const;

  // For the parser: makes this node a container of exactly `count` children, all null.
  void MakeContainer(Kind kind, size_t count);

 private:
  static constexpr uint8_t kOnHeap = 0xFF;
  static constexpr size_t kInlineText = 14;

  void* Block() const;
  uint32_t BlockSize() const;
  void SetBlock(void* block, uint32_t size);
  void Release() noexcept;
  void StealFrom(Value& other) noexcept;
  void CopyFrom(const Value& other);

  // Inline text, or a pointer (bytes 0-7) and a size (bytes 8-11) of a text or child block.
  alignas(8) char bytes_[kInlineText] = {};
  uint8_t inline_size_ = 0;  // kOnHeap when bytes_ hold a block
  Kind kind_;
};

// The heap a tree takes, its root node included, with each block counted as glibc's allocator
// gives it (an 8-byte header, rounded up to 16, at least 32).
size_t Footprint(const Value& root);

// The class name of a value kind as the messages print it ("TJSONObject", "TJSONNull"...).
std::string_view KindName(Kind kind);

// Parses exactly one JSON value (UTF-8); nullptr for anything else. Never throws.
std::unique_ptr<Value> ParseJSONValue(std::string_view text);

// Follows a path such as "produtos[0].codProd"; nullptr when nothing is there.
const Value* FindPath(const Value& root, std::string_view path);

// Target kinds of a read.
struct Object {};
struct Array {};

template <class T>
struct ReadResult {
  using type = T;
};
template <>
struct ReadResult<Object> {
  using type = const Value&;
};
template <>
struct ReadResult<Array> {
  using type = const Value&;
};

// Converts the value at path to T (Object, Array, std::string, int32_t, double, bool);
// throws platform::UserError with the fixed messages when it cannot. Object and Array
// results are the nodes of the document itself.
template <class T>
typename ReadResult<T>::type GetValue(const Value& root, std::string_view path,
                                      const platform::Regional& regional);
template <class T>
typename ReadResult<T>::type GetValue(const Value& root, std::string_view path) {
  return GetValue<T>(root, path, platform::Regional::Current());
}

// True and sets out when the value exists and converts; never throws. For std::string, out
// is emptied first; for the other kinds out keeps its value on false (the caller's default).
bool TryGetValue(const Value& root, std::string_view path, std::string& out,
                 const platform::Regional& regional = platform::Regional::Current());
bool TryGetValue(const Value& root, std::string_view path, int32_t& out,
                 const platform::Regional& regional = platform::Regional::Current());
bool TryGetValue(const Value& root, std::string_view path, double& out,
                 const platform::Regional& regional = platform::Regional::Current());
bool TryGetValue(const Value& root, std::string_view path, bool& out,
                 const platform::Regional& regional = platform::Regional::Current());

// How ToJSON writes a tree: the value of each member whose name `replaced` accepts is written
// as the string `replacement` instead (a log hiding secrets).
struct WriteOptions {
  std::function<bool(std::string_view name)> replaced;
  std::string_view replacement;
};
// The value written back as compact JSON: members in document order with duplicates, numbers
// as their literal text, strings escaped as EscapeString does. Whitespace between tokens is not
// kept.
std::string ToJSON(const Value& value, const WriteOptions& options = {});

// Overwrites every text of the tree (member names, strings, numbers) in place, before a
// document that carried a password or a key is freed. The tree keeps its shape.
void Cleanse(Value& value);

// Text as a JSON string's content: quotes, reverse solidi and control characters escaped.
std::string EscapeString(std::string_view text);
// The error answer {"erro":"<message>"}.
std::string ErrorJson(std::string_view message);

}  // namespace json
