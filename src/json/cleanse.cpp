// Wiping a document's texts before it is freed.
#include "json/json.h"
#include "platform/secret.h"

namespace json {

void Cleanse(Value& value) {
  // Iterative: a deeply nested document must not exhaust the stack here either.
  std::vector<Value*> pending{&value};
  while (!pending.empty()) {
    Value* node = pending.back();
    pending.pop_back();
    // The node is not const (only the accessor is), so writing through it is sound.
    platform::Cleanse(const_cast<std::string&>(node->text()));
    for (auto& [name, member] : node->members()) {
      platform::Cleanse(name);
      pending.push_back(&member);
    }
    for (Value& element : node->elements()) pending.push_back(&element);
  }
}

}  // namespace json
