// A request body: its text and the JSON tree read from it, parsed at most once whoever asks
// first (the JSON-body gate, the route or the content log).
#pragma once

#include <memory>
#include <string>

#include "json/json.h"

namespace json {

class RequestBody {
 public:
  // A text is a body: the routes and their tests pass plain texts where a body is asked for.
  RequestBody(std::string text) : text_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  RequestBody(const char* text) : text_(text) {}             // NOLINT(google-explicit-constructor)
  // A body may carry the certificate password and the CSC: it is wiped when it goes.
  ~RequestBody() { Wipe(); }
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  const std::string& text() const { return text_; }
  operator const std::string&() const { return text_; }  // NOLINT(google-explicit-constructor)

  // The body as one JSON value, or null when it is not exactly one. Parsed on the first call;
  // later calls share the same tree, which lives as long as its last holder (a TNfce keeps it).
  std::shared_ptr<const Value> Document() const;
  // Whether some step already asked for the tree.
  bool Parsed() const { return parsed_; }

  // Overwrites the text and, unless someone still holds it, the tree, then forgets both: the
  // body reads as empty and as no document afterwards.
  void Wipe();

 private:
  std::string text_;
  // One request is served on one thread at a time, so the cache needs no lock.
  mutable bool parsed_ = false;
  mutable std::shared_ptr<Value> document_;
};

}  // namespace json
