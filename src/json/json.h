// The request document tree and its typed reads (GetValue / TryGetValue).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/regional.h"

namespace json {

enum class Kind { Object, Array, String, Number, True, False, Null };

// One node of a parsed document. Objects keep their members in document order with duplicates;
// numbers keep their literal text exactly as written ("1.50", "1E+2").
class Value {
 public:
  using Member = std::pair<std::string, Value>;

  explicit Value(Kind kind = Kind::Null, std::string text = {})
      : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  // A string's decoded text or a number's literal; empty for the other kinds.
  const std::string& text() const { return text_; }
  const std::vector<Member>& members() const { return members_; }
  const std::vector<Value>& elements() const { return elements_; }
  std::vector<Member>& members() { return members_; }
  std::vector<Value>& elements() { return elements_; }

  // The first member of that name, or nullptr.
  const Value* Find(std::string_view name) const;

 private:
  Kind kind_;
  std::string text_;
  std::vector<Member> members_;
  std::vector<Value> elements_;
};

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

// Text as a JSON string's content: quotes, reverse solidi and control characters escaped.
std::string EscapeString(std::string_view text);
// The error answer {"erro":"<message>"}.
std::string ErrorJson(std::string_view message);

}  // namespace json
