// Spreading and reconciling in whole cents.
#include "nfce/sale_cents.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "fiscal/document/note_totals.h"

namespace nfce {

using fiscal::Fixed4;

namespace {

constexpr int64_t kCent = 100;  // in ten-thousandths

Fixed4 Cents(Fixed4 value) { return value.RoundedToCents(); }

}  // namespace

std::vector<Fixed4> SpreadOver(Fixed4 amount, const std::vector<Fixed4>& weights) {
  std::vector<Fixed4> shares(weights.size());
  int64_t total = 0;
  for (Fixed4 w : weights) total += std::max<int64_t>(Cents(w).units, 0);
  const int64_t wanted = Cents(amount).units;
  if (total <= 0 || wanted <= 0) return shares;
  const int64_t spread = std::min(wanted, total);
  int64_t given = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    const int64_t weight = std::max<int64_t>(Cents(weights[i]).units, 0);
    // Whole cents, rounded down; the remainder is handed out below.
    const __int128 exact = static_cast<__int128>(spread) * weight / total;
    shares[i].units = static_cast<int64_t>(exact) / kCent * kCent;
    given += shares[i].units;
  }
  std::vector<size_t> order(weights.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return weights[a] > weights[b]; });
  for (int64_t left = spread - given; left > 0;) {
    bool placed = false;
    for (size_t i : order) {
      if (left <= 0) break;
      if (shares[i].units + kCent <= Cents(weights[i]).units) {
        shares[i].units += kCent;
        left -= kCent;
        placed = true;
      }
    }
    if (!placed) break;
  }
  return shares;
}

void ReconcileNoteValue(fiscal::NFe& nfe, Fixed4 sale_total) {
  const Fixed4 from_items = fiscal::NoteValueFromTotals(nfe.total.ICMSTot);
  const Fixed4 sale = Cents(sale_total);
  const Fixed4 drift = from_items - sale;
  const int64_t tolerance = static_cast<int64_t>(nfe.det.size()) * kCent;
  if (drift.units == 0 || std::llabs(drift.units) > tolerance) {
    nfe.total.ICMSTot.vNF = sale;
    return;
  }
  nfe.total.ICMSTot.vNF = from_items;
  fiscal::Pag& pag = nfe.pag;
  Fixed4 paid;
  for (const fiscal::DetPag& det : pag.detPag) paid += Cents(det.vPag);
  // Payments that did not add up to the sale's own total are left for the rule check.
  if (pag.detPag.empty() || paid - Cents(pag.vTroco) != sale) return;
  const Fixed4 troco = Cents(pag.vTroco) - drift;
  if (!Cents(pag.vTroco).IsZero() && troco.units >= 0) {
    pag.vTroco = troco;
    return;
  }
  fiscal::DetPag& last = pag.detPag.back();
  const Fixed4 adjusted = Cents(last.vPag) + drift;
  if (adjusted.units > 0) last.vPag = adjusted;
}

}  // namespace nfce
