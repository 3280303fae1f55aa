// The request body's parse-once cache, and its wiping.
#include "json/request_body.h"

#include "platform/secret.h"

namespace json {

std::shared_ptr<const Value> RequestBody::Document() const {
  if (!parsed_) {
    document_ = ParseJSONValue(text_);
    parsed_ = true;
  }
  return document_;
}

void RequestBody::Wipe() {
  platform::Cleanse(text_);
  // A holder still reading the tree (never the case once a request is answered) keeps it
  // intact: wiping under it would change what it reads.
  if (document_ && document_.use_count() == 1) Cleanse(*document_);
  document_.reset();
  parsed_ = true;
}

}  // namespace json
