// The answer texts of an NFC-e emission: the rule check's lines as {"erros":[...]}, and the
// authorized XML made fit for a JSON string.
#pragma once

#include <string>
#include <string_view>

namespace nfce {

// One JSON string per line (CR LF, LF or CR end a line; a final break adds none).
std::string MontarErros(std::string_view text);

// The XML as JSON string content the way the front end reads it: reverse solidi and double
// quotes escaped, CR LF, LF and CR removed; every other character kept as it is.
std::string EscaparJson(std::string_view xml);

}  // namespace nfce
