// The rule check's text as the client reads it: {"erros":["...","..."]}.
#pragma once

#include <string>
#include <string_view>

namespace nfce {

// One JSON string per line (CR LF, LF or CR end a line; a final break adds none).
std::string MontarErros(std::string_view text);

}  // namespace nfce
