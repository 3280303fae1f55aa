// The standard's local business rules, checked on a built note before it is sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fiscal/document/nfe_document.h"

namespace fiscal {

struct RuleContext {
  std::chrono::system_clock::time_point now;
  std::optional<std::string> certificate_cnpj;  // unknown when the certificate did not load
};

// One line per broken rule, "Rejeicao <code>: <text>" with the item or field where it
// applies, in the table's order; empty when every rule holds.
std::vector<std::string> CheckBusinessRules(const NFe& nfe, const RuleContext& context);

}  // namespace fiscal
