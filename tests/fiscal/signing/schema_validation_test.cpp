// Validation against the official schemas, shared between threads.
#include "fiscal/signing/schema_validation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fiscal/signing/signature.h"
#include "platform/user_error.h"
#include "test_support/certificate_fixture.h"

namespace fiscal {
namespace {

const std::filesystem::path kSchemas =
    std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../../data/schemas";

class SchemaValidationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto folder = testing::MakeTempFolder("schema");
    testing::TestCa ca(folder);
    const auto files = ca.Issue({});
    const auto certificate =
        Certificate::Load(files.pfx, files.password, std::chrono::system_clock::now());
    std::ifstream in(std::filesystem::path(ZANDOVA_TEST_DATA_DIR) /
                     "fiscal/crypto/nfce_minimal.xml");
    const std::string note{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    signed_note_ = SignElement(note, "infNFe", *certificate);
    std::filesystem::remove_all(folder);
  }
  static inline std::string signed_note_;
};

TEST_F(SchemaValidationTest, SignedMinimalNoteIsValid) {
  SchemaCache cache;
  EXPECT_EQ(cache.Validate(kSchemas, "nfe_v4.00.xsd", signed_note_), std::vector<std::string>{});
}

TEST_F(SchemaValidationTest, NamesTheFailingElements) {
  SchemaCache cache;
  std::string broken = signed_note_;
  broken.replace(broken.find("<vProd>25.00</vProd>"), 20, "<vProd>25,00</vProd>");
  broken.erase(broken.find("<natOp>VENDA</natOp>"), 20);
  const auto problems = cache.Validate(kSchemas, "nfe_v4.00.xsd", broken);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(
      problems[0],
      "/NFe/infNFe/ide/mod: Element 'mod': This element is not expected. Expected is ( natOp ).")
      << problems[0];
  EXPECT_EQ(problems[1].rfind("/NFe/infNFe/det/prod/vProd: Element 'vProd': [facet 'pattern'] "
                              "The value '25,00' is not accepted",
                              0),
            0u)
      << problems[1];
}

TEST_F(SchemaValidationTest, ReportsMalformedXmlAndMissingSchemas) {
  SchemaCache cache;
  const auto problems = cache.Validate(kSchemas, "nfe_v4.00.xsd", "<NFe><infNFe></NFe>");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("XML mal formado: ", 0), 0u) << problems[0];
  EXPECT_THROW(cache.Validate(kSchemas, "nao_existe_v9.xsd", signed_note_), platform::UserError);
}

TEST_F(SchemaValidationTest, OneSchemaServesManyThreads) {
  SchemaCache cache;
  std::string broken = signed_note_;
  broken.replace(broken.find("<mod>65</mod>"), 13, "<mod>66</mod>");
  std::vector<std::vector<std::string>> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      results[i] = cache.Validate(kSchemas, "nfe_v4.00.xsd", i % 2 ? broken : signed_note_);
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].size(), i % 2 ? 1u : 0u) << i;
  }
}

}  // namespace
}  // namespace fiscal
