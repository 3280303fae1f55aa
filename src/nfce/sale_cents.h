// The sale's amounts brought to the cents the note writes: a sale-wide discount spread over the
// items, and the note's total and payments reconciled with what rounding the items changed.
#pragma once

#include <vector>

#include "fiscal/document/nfe_document.h"

namespace nfce {

// `amount` (cents) in shares proportional to `weights` (cents), none above its weight; the
// rounding remainder goes to the heaviest items first. Empty weights or a zero amount give
// zero shares.
std::vector<fiscal::Fixed4> SpreadOver(fiscal::Fixed4 amount,
                                       const std::vector<fiscal::Fixed4>& weights);

// Sets vNF from the item totals when the sale's own total differs from them by no more than
// the rounding of its items (a cent each); the payments, which the front end summed to its own
// total, follow by the same cents (the change first, else the last payment). A larger
// difference keeps the sale's total, for the rule check to report.
void ReconcileNoteValue(fiscal::NFe& nfe, fiscal::Fixed4 sale_total);

}  // namespace nfce
