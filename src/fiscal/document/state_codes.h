// The 27 states and their IBGE codes, as the key and cUF carry them.
#pragma once

#include <optional>
#include <string_view>

namespace fiscal {

// IBGE code of a two-letter state ("SP" -> 35); nothing for anything else.
std::optional<int> StateCode(std::string_view uf);
// The two-letter state of an IBGE code (35 -> "SP"); nothing for anything else.
std::optional<std::string_view> StateOfCode(int code);

}  // namespace fiscal
