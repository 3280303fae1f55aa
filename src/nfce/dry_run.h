// The dry run behind "Zandova --nfce-xml <sale.json>": everything of an emission but sending.
#pragma once

#include <string>

namespace nfce {

// Loads the /pedido/nfce body in `sale_file`, builds, signs, validates and rule-checks the
// note. Prints the signed XML on stdout and returns 0, or prints the failure (the erros list
// when rules are broken) on stderr and returns 1.
int RunNfceXml(const std::string& sale_file);

}  // namespace nfce
