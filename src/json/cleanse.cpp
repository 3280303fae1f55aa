// Wiping a document's texts before it is freed.
#include <vector>

#include "json/json.h"
#include "platform/secret.h"

namespace json {

void Cleanse(Value& value) {
  // Iterative: however deep the document, this never runs out of stack.
  std::vector<Value*> pending{&value};
  while (!pending.empty()) {
    Value* node = pending.back();
    pending.pop_back();
    // The node itself is not const (only the accessor is), so writing through it is sound.
    const std::string_view text = node->text();
    platform::Cleanse(const_cast<char*>(text.data()), text.size());
    for (auto& [name, member] : node->members()) {
      platform::Cleanse(name);
      pending.push_back(&member);
    }
    for (Value& element : node->elements()) pending.push_back(&element);
  }
}

}  // namespace json
