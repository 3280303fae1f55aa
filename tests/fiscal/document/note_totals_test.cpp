// Which barcodes go out as the item's GTIN.
#include "fiscal/document/note_totals.h"

#include <gtest/gtest.h>

namespace fiscal {
namespace {

TEST(NoteTotals, TradeGtinsOnly) {
  const std::pair<std::string_view, bool> cases[] = {
      {"4006381333931", true},    // GTIN-13
      {"7891000315507", true},    // a Brazilian GTIN-13
      {"4006381333932", false},   // wrong check digit
      {"2000000000015", false},   // in-store (prefix 200-299), check digit right
      {"2912345000011", false},   // in-store weight code
      {"96385074", true},         // GTIN-8
      {"20000004", false},        // in-store GTIN-8 (check digit right)
      {"036000291452", true},     // GTIN-12
      {"212345678909", false},    // in-store GTIN-12 (number system 2)
      {"10012345678902", true},   // GTIN-14
      {"12000000000012", false},  // GTIN-14 over an in-store code
      {"123456", false},          // no GTIN length
      {"400638133393X", false},
  };
  for (const auto& [gtin, trade] : cases) {
    SCOPED_TRACE(gtin);
    EXPECT_EQ(IsTradeGtin(gtin), trade);
  }
}

}  // namespace
}  // namespace fiscal
