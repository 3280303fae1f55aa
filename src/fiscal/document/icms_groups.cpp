// ICMS group table.
#include "fiscal/document/icms_groups.h"

#include <algorithm>
#include <array>

namespace fiscal {
namespace {

constexpr std::array kIcmsGroups{
    IcmsGroup{.code = "00", .name = "ICMS00", .own = true},
    IcmsGroup{.code = "10", .name = "ICMS10", .own = true, .st = true},
    IcmsGroup{.code = "20", .name = "ICMS20", .own = true, .reduction = true},
    IcmsGroup{.code = "30", .name = "ICMS30", .st = true},
    IcmsGroup{.code = "40", .name = "ICMS40"},
    IcmsGroup{.code = "41", .name = "ICMS40"},
    IcmsGroup{.code = "50", .name = "ICMS40"},
    IcmsGroup{.code = "51", .name = "ICMS51"},
    IcmsGroup{.code = "60", .name = "ICMS60"},
    IcmsGroup{.code = "70", .name = "ICMS70", .own = true, .reduction = true, .st = true},
    IcmsGroup{.code = "90", .name = "ICMS90", .own_if_filled = true},
    IcmsGroup{.code = "101", .name = "ICMSSN101", .credit = true},
    IcmsGroup{.code = "102", .name = "ICMSSN102"},
    IcmsGroup{.code = "103", .name = "ICMSSN102"},
    IcmsGroup{.code = "300", .name = "ICMSSN102"},
    IcmsGroup{.code = "400", .name = "ICMSSN102"},
    IcmsGroup{.code = "201", .name = "ICMSSN201", .st = true, .credit = true},
    IcmsGroup{.code = "202", .name = "ICMSSN202", .st = true},
    IcmsGroup{.code = "203", .name = "ICMSSN202", .st = true},
    IcmsGroup{.code = "500", .name = "ICMSSN500"},
    IcmsGroup{.code = "900", .name = "ICMSSN900"},
};

}  // namespace

const IcmsGroup* FindIcmsGroup(const Icms& icms) {
  const std::string_view code = icms.CSOSN.empty() ? icms.CST : icms.CSOSN;
  auto it = std::ranges::find(kIcmsGroups, code, &IcmsGroup::code);
  return it == kIcmsGroups.end() ? nullptr : &*it;
}

bool WritesOwnIcms(const Icms& icms) {
  const IcmsGroup* group = FindIcmsGroup(icms);
  if (!group) return false;
  return group->own || (group->own_if_filled && !(icms.vBC.IsZero() && icms.vICMS.IsZero()));
}

bool WritesStIcms(const Icms& icms) {
  const IcmsGroup* group = FindIcmsGroup(icms);
  return group && group->st;
}

}  // namespace fiscal
