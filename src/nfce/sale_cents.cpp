// Spreading and settling in whole cents.
#include "nfce/sale_cents.h"

#include <algorithm>
#include <numeric>

namespace nfce {

using fiscal::Fixed4;

namespace {

constexpr int64_t kCent = 100;  // in ten-thousandths

Fixed4 Cents(Fixed4 value) { return value.RoundedToCents(); }

// What each item is still worth after its discount: the weight of a spread.
std::vector<Fixed4> Worth(const std::vector<ItemCents>& items) {
  std::vector<Fixed4> worth;
  worth.reserve(items.size());
  for (const ItemCents& item : items) worth.push_back(item.vProd - item.vDesc);
  return worth;
}

void AddDiscount(std::vector<ItemCents>& items, Fixed4 amount) {
  const std::vector<Fixed4> shares = SpreadOver(amount, Worth(items));
  for (size_t i = 0; i < items.size(); ++i) items[i].vDesc += shares[i];
}

void AddSurcharge(std::vector<ItemCents>& items, Fixed4 amount) {
  const std::vector<Fixed4> shares = SpreadOver(amount, Worth(items), false);
  for (size_t i = 0; i < items.size(); ++i) items[i].vOutro += shares[i];
}

Fixed4 ItemsValue(const std::vector<ItemCents>& items) {
  Fixed4 value;
  for (const ItemCents& item : items) value += item.vProd - item.vDesc + item.vOutro;
  return value;
}

}  // namespace

std::vector<Fixed4> SpreadOver(Fixed4 amount, const std::vector<Fixed4>& weights, bool capped) {
  std::vector<Fixed4> shares(weights.size());
  std::vector<int64_t> weight(weights.size());
  int64_t total = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    weight[i] = std::max<int64_t>(Cents(weights[i]).units, 0);
    total += weight[i];
  }
  const int64_t wanted = Cents(amount).units;
  if (weights.empty() || wanted <= 0) return shares;
  if (total <= 0) {
    // Nothing is worth anything: a surcharge still has to go somewhere, the first item.
    if (!capped) shares.front().units = wanted;
    return shares;
  }
  const int64_t spread = capped ? std::min(wanted, total) : wanted;
  int64_t given = 0;
  std::vector<__int128> remainder(weights.size());
  for (size_t i = 0; i < weights.size(); ++i) {
    // Whole cents, rounded down; the cents left go to the largest remainders below.
    const __int128 exact = static_cast<__int128>(spread) * weight[i];
    const __int128 per_cent = static_cast<__int128>(total) * kCent;
    shares[i].units = static_cast<int64_t>(exact / per_cent) * kCent;
    remainder[i] = exact % per_cent;
    given += shares[i].units;
  }
  std::vector<size_t> order(weights.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return remainder[a] != remainder[b] ? remainder[a] > remainder[b] : weight[a] > weight[b];
  });
  for (int64_t left = spread - given; left > 0;) {
    bool placed = false;
    for (size_t i : order) {
      if (left <= 0) break;
      if (weight[i] <= 0) continue;
      if (capped && shares[i].units + kCent > weight[i]) continue;
      shares[i].units += kCent;
      left -= kCent;
      placed = true;
    }
    if (!placed) break;
  }
  return shares;
}

std::vector<ItemCents> SettleItems(std::vector<ItemCents> items, const SaleCents& sale) {
  if (items.empty()) return items;
  for (ItemCents& item : items) {
    item.vProd = Cents(item.vProd);
    item.vDesc = Cents(item.vDesc);
    item.vOutro = Cents(item.vOutro);
  }
  Fixed4 carried;
  for (const ItemCents& item : items) carried += item.vDesc;
  const Fixed4 desconto = Cents(sale.desconto);
  if (desconto > carried) AddDiscount(items, desconto - carried);
  if (Cents(sale.acrescimo).units > 0) items.front().vOutro += Cents(sale.acrescimo);
  const Fixed4 left = ItemsValue(items) - Cents(sale.total);
  if (left.units > 0) AddDiscount(items, left);
  if (left.units < 0) AddSurcharge(items, Fixed4{} - left);
  return items;
}

}  // namespace nfce
