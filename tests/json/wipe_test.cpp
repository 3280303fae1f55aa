// Wiping request bodies: the memory that held a body and its tree is overwritten in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/request_body.h"
#include "platform/secret.h"
#include "test_support/memory_search.h"

namespace json {
namespace {

bool AllZero(const char* data, size_t size) {
  return std::all_of(data, data + size, [](char c) { return c == 0; });
}

// Short texts lie inside the node and long ones in a block of their own; names in the member.
TEST(Cleanse, OverwritesEveryTextOfTheTreeWhereItLies) {
  const std::string body =
      R"({"senhaCertificado":"senha 1234","nfce":{"csc":"G8H2K4M6P8R1T3V5X7Z9B2D4F6J8L1N3",)"
      R"("lista":[123456,"curto",{"\u0063sc":["a","b"]}]},"nomeDeMembroBemComprido":1.5})";
  auto document = ParseJSONValue(body);
  ASSERT_TRUE(document);
  std::vector<std::string_view> texts;
  std::vector<const std::string*> names;
  std::vector<const Value*> pending{document.get()};
  while (!pending.empty()) {
    const Value* node = pending.back();
    pending.pop_back();
    if (!node->text().empty()) texts.push_back(node->text());
    for (const auto& [name, member] : node->members()) {
      names.push_back(&name);
      texts.push_back({name.data(), name.size()});
      pending.push_back(&member);
    }
    for (const Value& element : node->elements()) pending.push_back(&element);
  }
  ASSERT_EQ(texts.size(), 13u);

  Cleanse(*document);
  for (std::string_view text : texts) EXPECT_TRUE(AllZero(text.data(), text.size())) << text.size();
  for (const std::string* name : names) EXPECT_TRUE(name->empty());
  EXPECT_EQ(document->members().size(), 3u);  // the shape stays, to be freed as usual
}

TEST(RequestBody, WipesItsTextAndForgetsItsTree) {
  RequestBody body(R"({"imp":{"nome":"Caixa"},"senhaCertificado":"senha 1234 e mais um pouco"})");
  const char* text = body.text().data();
  const size_t size = body.text().size();
  std::shared_ptr<const Value> still_read = body.Document();
  ASSERT_TRUE(still_read);

  body.Wipe();
  EXPECT_TRUE(AllZero(text, size));
  EXPECT_EQ(body.text(), "");
  EXPECT_FALSE(body.Document());
  // Whoever still reads the tree reads it whole: only its last holder may wipe it.
  EXPECT_EQ(FindPath(*still_read, "senhaCertificado")->text(), "senha 1234 e mais um pouco");
}

// A route that parses a body of its own (the cancellation does) and lets the tree go leaves no
// copy of the password in freed memory, however short (inside the node) or long it is.
TEST(ParseJSONValue, LeavesNoSecretBehindOnceTheTreeIsFreed) {
  for (const size_t size : {10, 40}) {
    SCOPED_TRACE(size);
    const test_support::MaskedSecret secret(size);
    const std::string_view prefix = R"({"senhaCertificado":")";
    const std::string_view suffix = R"(","csc":1})";
    {
      std::string body;
      body.reserve(prefix.size() + size + suffix.size());  // no partial copy is left by growing
      body.append(prefix).append(size, ' ').append(suffix);
      secret.WriteTo(body.data() + prefix.size());
      {
        const auto document = ParseJSONValue(body);
        ASSERT_TRUE(document);
        platform::Cleanse(body);
        EXPECT_TRUE(secret.FoundInMemory()) << "the search finds the tree's copy";
        auto moved = *document;  // copies and moves of nodes go the same way
        Value taken = std::move(moved);
        EXPECT_EQ(FindPath(taken, "senhaCertificado")->text().size(), size);
      }
    }
    EXPECT_FALSE(secret.FoundInMemory());
  }
}

}  // namespace
}  // namespace json
