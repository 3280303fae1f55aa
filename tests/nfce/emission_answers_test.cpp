// The rule check's lines as the erros list the client reads.
#include "nfce/emission_answers.h"

#include <gtest/gtest.h>

namespace nfce {
namespace {

TEST(MontarErros, OneStringPerLineWhateverTheBreak) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"A\r\nB\r\n", R"({"erros":["A","B"]})"},
      {"A\nB", R"({"erros":["A","B"]})"},
      {"A\rB\n", R"({"erros":["A","B"]})"},
      {"A\n\nB", R"({"erros":["A","","B"]})"},
      {"Valor \"inválido\" \\ 1\tx", R"({"erros":["Valor \"inválido\" \\ 1\tx"]})"},
  };
  for (const auto& [text, json] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MontarErros(text), json);
  }
}

}  // namespace
}  // namespace nfce
