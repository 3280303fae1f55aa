// The technical responsible's settings and the hash of its CSRT.
#include "fiscal/document/resp_tec.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/user_error.h"

namespace fiscal {
namespace {

constexpr const char* kVariables[] = {"ZANDOVA_RESPTEC_CNPJ",   "ZANDOVA_RESPTEC_CONTATO",
                                      "ZANDOVA_RESPTEC_EMAIL",  "ZANDOVA_RESPTEC_FONE",
                                      "ZANDOVA_RESPTEC_IDCSRT", "ZANDOVA_RESPTEC_CSRT"};

class RespTecSettings : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
  }
  static void SetAll() {
    setenv("ZANDOVA_RESPTEC_CNPJ", "11.222.333/0001-81", 1);
    setenv("ZANDOVA_RESPTEC_CONTATO", "Suporte  Zandova\n", 1);
    setenv("ZANDOVA_RESPTEC_EMAIL", "suporte@example.com.br", 1);
    setenv("ZANDOVA_RESPTEC_FONE", "(11) 3256-7890", 1);
  }
};

TEST_F(RespTecSettings, NoneSetIsNotConfigured) {
  EXPECT_FALSE(RespTec::FromEnvironment().Configured());
}

TEST_F(RespTecSettings, ReadsAndCleansEachSetting) {
  SetAll();
  const RespTec r = RespTec::FromEnvironment();
  EXPECT_TRUE(r.Configured());
  EXPECT_EQ(r.CNPJ, "11222333000181");
  EXPECT_EQ(r.xContato, "Suporte  Zandova");
  EXPECT_EQ(r.fone, "1132567890");
  EXPECT_EQ(r.idCSRT, "");
}

TEST_F(RespTecSettings, AHalfDoneConfigurationNamesWhatIsMissing) {
  SetAll();
  unsetenv("ZANDOVA_RESPTEC_EMAIL");
  setenv("ZANDOVA_RESPTEC_IDCSRT", "1", 1);
  try {
    RespTec::FromEnvironment();
    FAIL() << "accepted";
  } catch (const platform::UserError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Responsavel tecnico incompleto: ZANDOVA_RESPTEC_EMAIL (e-mail de 6 a 60 "
              "caracteres), ZANDOVA_RESPTEC_IDCSRT e ZANDOVA_RESPTEC_CSRT juntos, "
              "ZANDOVA_RESPTEC_IDCSRT (2 digitos)");
  }
}

// Base64 of the SHA-1 of the CSRT followed by the key: 28 characters.
TEST(HashCsrt, IsTheBase64OfTheSha1OfCodeAndKey) {
  EXPECT_EQ(HashCsrt("G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO",
                     "41190806117473000150550010000586671365253066"),
            "07yl8nczvaFkLAlxvhFRlD0b/fI=");
}

TEST(StateRequiresRespTec, TheStatesThatRefuseNotesWithoutIt) {
  for (const char* uf : {"AL", "AM", "MS", "PE", "PR", "SC", "TO"})
    EXPECT_TRUE(StateRequiresRespTec(uf));
  for (const char* uf : {"SP", "RS", "MG", ""}) EXPECT_FALSE(StateRequiresRespTec(uf));
}

}  // namespace
}  // namespace fiscal
