// The access key's check digit and cNF, and the identifiers' check digits, on worked vectors.
#include "fiscal/document/access_key.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/user_error.h"

namespace fiscal {
namespace {

TEST(AccessKey, CheckDigitMatchesTheWorkedVectors) {
  const std::pair<std::string_view, int> cases[] = {
      {"5206043300991100250655012000000780026730161", 5},  // the MOC's example, S = 644
      {"3525071122233300018165001000000123183920461", 0},  // remainder 0
      {"35260712ABC34501DE3565001000000123183920461", 3},  // alphanumeric CNPJ, S = 921
  };
  for (const auto& [body, digit] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Modulo11CheckDigit(body), digit);
  }
}

TEST(AccessKey, ComposesTheFortyFourCharacters) {
  AccessKeyParts parts{.cUF = 35,
                       .aamm = "2507",
                       .cnpj = "11222333000181",
                       .mod = 65,
                       .serie = 1,
                       .nNF = 123,
                       .tpEmis = 1,
                       .cNF = "83920461"};
  EXPECT_EQ(AccessKey(parts), "35250711222333000181650010000001231839204610");
  parts.cnpj = "12ABC34501DE35";
  parts.aamm = "2607";
  EXPECT_EQ(AccessKey(parts), "35260712ABC34501DE35650010000001231839204613");
  const std::function<void(AccessKeyParts&)> breaks[] = {
      [](AccessKeyParts& p) { p.cnpj = "12abc34501DE35"; }, [](AccessKeyParts& p) { p.nNF = 0; },
      [](AccessKeyParts& p) { p.nNF = 1000000000; }, [](AccessKeyParts& p) { p.cNF = "1234567"; },
      [](AccessKeyParts& p) { p.aamm = "25-7"; }};
  for (const auto& brake : breaks) {
    AccessKeyParts broken = parts;
    brake(broken);
    EXPECT_THROW(AccessKey(broken), platform::UserError);
  }
}

TEST(AccessKey, DerivedCnfIsStableSecretAndAcceptable) {
  const std::string cnf = DeriveCnf("CSC-1", "11222333000181", 1, 1234);
  EXPECT_EQ(cnf.size(), 8u);
  EXPECT_EQ(cnf, DeriveCnf("CSC-1", "11222333000181", 1, 1234));
  EXPECT_NE(cnf, DeriveCnf("CSC-2", "11222333000181", 1, 1234));
  EXPECT_NE(cnf, DeriveCnf("CSC-1", "11222333000181", 1, 1235));
  EXPECT_FALSE(IsRefusedCnf(cnf, 1234));
  for (int64_t n = 1; n < 300; ++n) EXPECT_FALSE(IsRefusedCnf(DeriveCnf("k", "1", 1, n), n));
}

TEST(AccessKey, RefusesTheCnfPatternsOfRule897) {
  const std::pair<std::string_view, bool> cases[] = {
      {"00000000", true},  {"77777777", true},  {"12345678", true},
      {"90123456", true},  {"01234567", true},  {"00000065", true},
      {"83920461", false}, {"12345679", false}, {"98765432", false},
  };
  for (const auto& [cnf, refused] : cases) {
    SCOPED_TRACE(cnf);
    EXPECT_EQ(IsRefusedCnf(cnf, 65), refused);
  }
}

TEST(CheckDigits, CnpjCpfAndGtin) {
  EXPECT_TRUE(IsValidCnpj("11222333000181"));
  EXPECT_TRUE(IsValidCnpj("12ABC34501DE35"));
  EXPECT_FALSE(IsValidCnpj("11222333000182"));
  EXPECT_FALSE(IsValidCnpj("12ABC34501DE36"));
  EXPECT_FALSE(IsValidCnpj("00000000000000"));
  EXPECT_FALSE(IsValidCnpj("1122233300018"));
  EXPECT_TRUE(IsValidCpf("12345678909"));
  EXPECT_TRUE(IsValidCpf("52998224725"));
  EXPECT_FALSE(IsValidCpf("52998224726"));
  EXPECT_FALSE(IsValidCpf("11111111111"));
  for (auto gtin :
       {"4006381333931", "96385074", "7894900011517", "036000291452", "10012345678902"}) {
    EXPECT_TRUE(IsValidGtin(gtin)) << gtin;
  }
  for (auto gtin : {"4006381333932", "1234567", "SEM GTIN", ""}) {
    EXPECT_FALSE(IsValidGtin(gtin)) << gtin;
  }
}

}  // namespace
}  // namespace fiscal
