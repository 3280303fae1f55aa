// IBGE state code table.
#include "fiscal/document/state_codes.h"

#include <algorithm>
#include <array>

namespace fiscal {
namespace {

struct State {
  std::string_view uf;
  int code;
};

constexpr std::array kStates{State{"RO", 11}, State{"AC", 12}, State{"AM", 13}, State{"RR", 14},
                             State{"PA", 15}, State{"AP", 16}, State{"TO", 17}, State{"MA", 21},
                             State{"PI", 22}, State{"CE", 23}, State{"RN", 24}, State{"PB", 25},
                             State{"PE", 26}, State{"AL", 27}, State{"SE", 28}, State{"BA", 29},
                             State{"MG", 31}, State{"ES", 32}, State{"RJ", 33}, State{"SP", 35},
                             State{"PR", 41}, State{"SC", 42}, State{"RS", 43}, State{"MS", 50},
                             State{"MT", 51}, State{"GO", 52}, State{"DF", 53}};

}  // namespace

std::optional<int> StateCode(std::string_view uf) {
  auto it = std::ranges::find(kStates, uf, &State::uf);
  if (it == kStates.end()) return std::nullopt;
  return it->code;
}

std::optional<std::string_view> StateOfCode(int code) {
  auto it = std::ranges::find(kStates, code, &State::code);
  if (it == kStates.end()) return std::nullopt;
  return it->uf;
}

}  // namespace fiscal
