// The sale's amounts brought to the cents the note writes. The note's total is the sale's
// total and the payments are the sale's own; what the items, the sale's discount and surcharge
// leave between them and that total is the sale's own discount or surcharge, spread over the
// items so that every total the authority adds up holds.
#pragma once

#include <vector>

#include "fiscal/document/nfe_document.h"

namespace nfce {

// `amount` (cents) in shares proportional to `weights` (cents); the cents rounding leaves go to
// the largest remainders first (the heavier item on a tie). With `capped`, no share exceeds its
// weight (a discount never above what the item is worth) and what does not fit is left out. Empty
// weights or a zero amount give zero shares.
std::vector<fiscal::Fixed4> SpreadOver(fiscal::Fixed4 amount,
                                       const std::vector<fiscal::Fixed4>& weights,
                                       bool capped = true);

// One item's value and the discount and surcharge it carries, in cents.
struct ItemCents {
  fiscal::Fixed4 vProd;
  fiscal::Fixed4 vDesc;
  fiscal::Fixed4 vOutro;
};

// The sale's own amounts, in cents.
struct SaleCents {
  fiscal::Fixed4 desconto;
  fiscal::Fixed4 acrescimo;
  fiscal::Fixed4 total;
};

// The items' discounts and surcharges so that the items add up to the sale's total: the
// sale's discount beyond what the items carry is spread over them by what they are still
// worth, the surcharge goes on the first item, and whatever still lies between the items and
// the total is spread the same way, as discount when the items are worth more, as surcharge
// when less. A discount larger than what the items are worth is spread as far as it goes; the
// rest is left for the rule check (610) to report with its sums.
std::vector<ItemCents> SettleItems(std::vector<ItemCents> items, const SaleCents& sale);

}  // namespace nfce
