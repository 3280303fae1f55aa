// The ICMS groups of layout 4.00: which group each CST or CSOSN goes in, and which blocks of
// mandatory children that group carries.
#pragma once

#include <string_view>

#include "fiscal/document/nfe_document.h"

namespace fiscal {

struct IcmsGroup {
  std::string_view code;       // CST (two digits) or CSOSN (three)
  std::string_view name;       // the group element
  bool own = false;            // modBC, [pRedBC], vBC, pICMS, vICMS
  bool reduction = false;      // pRedBC in the own block
  bool own_if_filled = false;  // the own block is optional: written when it holds values
  bool st = false;             // modBCST, vBCST, pICMSST, vICMSST
  bool credit = false;         // pCredSN, vCredICMSSN
};

// The item's group, by CSOSN when set, else by CST; nullptr for a code the layout lacks.
const IcmsGroup* FindIcmsGroup(const Icms& icms);
// Whether the group written for the item carries its own ICMS block, or the ST block.
bool WritesOwnIcms(const Icms& icms);
bool WritesStIcms(const Icms& icms);

}  // namespace fiscal
