// The request body's parse and every typed read of every value in it, as the handlers do them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "json/json.h"
#include "json/request_body.h"
#include "platform/regional.h"

namespace {

template <class T>
void Read(const json::Value& parent, const std::string& name, const platform::Regional& regional) {
  try {
    json::GetValue<T>(parent, name, regional);
  } catch (const std::exception&) {
  }
}

// Every read of every member, depth first; array elements through their indexed paths.
void ReadAll(const json::Value& value, const platform::Regional& regional, int depth) {
  if (depth > 8) return;
  for (const auto& [name, member] : value.members()) {
    Read<json::Object>(value, name, regional);
    Read<json::Array>(value, name, regional);
    Read<std::string>(value, name, regional);
    Read<int32_t>(value, name, regional);
    Read<double>(value, name, regional);
    Read<bool>(value, name, regional);
    std::string text;
    int32_t whole = 0;
    double number = 0;
    bool truth = true;
    json::TryGetValue(value, name, text, regional);
    json::TryGetValue(value, name, whole, regional);
    json::TryGetValue(value, name, number, regional);
    json::TryGetValue(value, name, truth, regional);
    json::FindPath(value, name + "[0]");
    json::FindPath(value, name + "[1]." + name);
    ReadAll(member, regional, depth + 1);
  }
  for (const json::Value& element : value.elements()) ReadAll(element, regional, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const json::RequestBody body(std::string(reinterpret_cast<const char*>(data), size));
  json::EscapeString(body.text());
  const auto document = body.Document();
  if (!document) return 0;
  platform::Regional comma;
  comma.decimal_separator = ',';
  platform::Regional point;
  point.decimal_separator = '.';
  ReadAll(*document, comma, 0);
  ReadAll(*document, point, 0);
  json::FindPath(*document, std::string(body.text().substr(0, 64)));
  const json::Value copy = *document;
  json::Footprint(copy);
  return 0;
}
