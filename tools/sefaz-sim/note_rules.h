// The authority's field rules for an NFC-e, read from the note as sent: totals, item values,
// tax codes against the CFOP, payment kinds, emission time and the consumer QR code's hash.
#pragma once

#include <libxml/tree.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sefaz_sim {

struct Rejection {
  int cStat;
  std::string xMotivo;
};

struct NoteRuleContext {
  std::chrono::system_clock::time_point now;
  // The taxpayers' security codes by identifier (without leading zeros; several taxpayers may
  // use the same identifier); a QR code whose identifier is not here is not checked.
  const std::map<std::string, std::vector<std::string>>* cscs = nullptr;
};

// The first rule the note (the NFe element) breaks, in the order the authority checks them.
std::optional<Rejection> CheckNoteRules(xmlNode* nfe, const NoteRuleContext& context);

}  // namespace sefaz_sim
