// The note's totals as the authority recomputes them: each from the cents its items write, and
// only from the groups that write the field.
#pragma once

#include "fiscal/document/nfe_document.h"

namespace fiscal {

// What each item's groups write, in cents (zero where the group writes nothing).
Fixed4 WrittenIcmsBase(const Det& det);   // vBC of the own ICMS block
Fixed4 WrittenIcmsValue(const Det& det);  // vICMS of the own ICMS block
Fixed4 WrittenStBase(const Det& det);
Fixed4 WrittenStValue(const Det& det);
Fixed4 WrittenContribution(const Contribution& c);  // vPIS / vCOFINS

// Fills ICMSTot's item sums (vBC, vICMS, vBCST, vST, vProd, vFrete, vSeg, vDesc, vPIS, vCOFINS,
// vOutro) from the items; vNF and the fields no item carries are left as they are.
void SumItemsIntoTotals(NFe& nfe);

// vProd - vDesc - vICMSDeson + vST + vFCPST + vFrete + vSeg + vOutro + vII + vIPI + vIPIDevol,
// in cents, from ICMSTot.
Fixed4 NoteValueFromTotals(const IcmsTot& t);

// GS1 check digit right and a prefix meant for trade, not for use inside one shop (200-299 on a
// GTIN-13, 2 on a GTIN-12 or GTIN-8, the same after the indicator of a GTIN-14).
bool IsTradeGtin(std::string_view gtin);

}  // namespace fiscal
