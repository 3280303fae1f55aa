// The request body's parse-once cache.
#include "json/request_body.h"

namespace json {

std::shared_ptr<const Value> RequestBody::Document() const {
  if (!parsed_) {
    document_ = ParseJSONValue(text_);
    parsed_ = true;
  }
  return document_;
}

}  // namespace json
