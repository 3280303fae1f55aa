// Item sums and the note value formula.
#include "fiscal/document/note_totals.h"

#include <cstdlib>

#include "fiscal/document/access_key.h"
#include "fiscal/document/icms_groups.h"

namespace fiscal {
namespace {

Fixed4 Cents(Fixed4 value) { return value.RoundedToCents(); }

}  // namespace

Fixed4 WrittenIcmsBase(const Det& det) {
  return WritesOwnIcms(det.icms) ? Cents(det.icms.vBC) : Fixed4{};
}

Fixed4 WrittenIcmsValue(const Det& det) {
  return WritesOwnIcms(det.icms) ? Cents(det.icms.vICMS) : Fixed4{};
}

Fixed4 WrittenStBase(const Det& det) {
  return WritesStIcms(det.icms) ? Cents(det.icms.vBCST) : Fixed4{};
}

Fixed4 WrittenStValue(const Det& det) {
  return WritesStIcms(det.icms) ? Cents(det.icms.vICMSST) : Fixed4{};
}

Fixed4 WrittenContribution(const Contribution& c) {
  const int cst = std::atoi(c.CST.c_str());
  return cst >= 4 && cst <= 9 ? Fixed4{} : Cents(c.value);  // the NT groups carry no value
}

void SumItemsIntoTotals(NFe& nfe) {
  IcmsTot& t = nfe.total.ICMSTot;
  t.vBC = t.vICMS = t.vBCST = t.vST = t.vProd = t.vFrete = t.vSeg = t.vDesc = t.vPIS = t.vCOFINS =
      t.vOutro = Fixed4{};
  for (const Det& det : nfe.det) {
    const Prod& p = det.prod;
    t.vBC += WrittenIcmsBase(det);
    t.vICMS += WrittenIcmsValue(det);
    t.vBCST += WrittenStBase(det);
    t.vST += WrittenStValue(det);
    if (p.indTot == 1) t.vProd += Cents(p.vProd);
    t.vFrete += Cents(p.vFrete);
    t.vSeg += Cents(p.vSeg);
    t.vDesc += Cents(p.vDesc);
    t.vOutro += Cents(p.vOutro);
    t.vPIS += WrittenContribution(det.pis);
    t.vCOFINS += WrittenContribution(det.cofins);
  }
}

Fixed4 NoteValueFromTotals(const IcmsTot& t) {
  return Cents(t.vProd) - Cents(t.vDesc) - Cents(t.vICMSDeson) + Cents(t.vST) + Cents(t.vFCPST) +
         Cents(t.vFrete) + Cents(t.vSeg) + Cents(t.vOutro) + Cents(t.vII) + Cents(t.vIPI) +
         Cents(t.vIPIDevol);
}

bool IsTradeGtin(std::string_view gtin) {
  if (!IsValidGtin(gtin)) return false;
  const size_t prefix = gtin.size() == 14 ? 1 : 0;  // past a GTIN-14's indicator digit
  return gtin[prefix] != '2';
}

}  // namespace fiscal
