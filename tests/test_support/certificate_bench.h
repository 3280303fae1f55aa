// A throw-away certificate authority in a folder of its own, and the shop's certificate from
// it: what a suite that signs or opens certificates stands on. SimulatorBench
// (simulator_bench.h) adds the tax-authority simulator trusting the authority, AuthorityBench
// (authority_bench.h) the connectivity probe's page on top. Each ends what it started and
// removes its folder.
#pragma once

#include <filesystem>

#include "test_support/certificate_fixture.h"
#include "test_support/temp_dir.h"

namespace test_support {

class CertificateBench {
 public:
  // The repository's root, where examples/ and data/schemas are.
  static std::filesystem::path Source() {
    return std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../..";
  }

  CertificateBench() : ca_(folder_.path() / "ca"), certificate_(ca_.Issue({.name = "empresa"})) {}
  CertificateBench(const CertificateBench&) = delete;
  CertificateBench& operator=(const CertificateBench&) = delete;

  // A folder of the bench's own, removed with it; the authority is in its "ca".
  const std::filesystem::path& folder() const { return folder_.path(); }
  fiscal::testing::TestCa& ca() { return ca_; }
  const fiscal::testing::TestCa& ca() const { return ca_; }
  // The shop's certificate ("empresa", the sample sales' CNPJ).
  const fiscal::testing::CertificateFiles& certificate() const { return certificate_; }

 private:
  TempDir folder_;
  fiscal::testing::TestCa ca_;
  fiscal::testing::CertificateFiles certificate_;
};

}  // namespace test_support
