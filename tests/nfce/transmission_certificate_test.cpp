// The transmission certificate with real PKCS#12 files and a credentials folder laid out as
// systemd lays it out: opened with the credential's password, refused with a clear reason
// (never the password) and warned of once per reason, opened again when its file changes.
#include "nfce/transmission_certificate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/clock.h"
#include "test_support/certificate_bench.h"
#include "test_support/certificate_fixture.h"

namespace nfce {
namespace {

using std::chrono::system_clock;

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class TransmissionCertificateTest : public ::testing::Test {
 protected:
  // The issuer's certificate is the bench's, the shop's.
  static void SetUpTestSuite() {
    bench_ = std::make_unique<test_support::CertificateBench>();
    renewed_ = bench_->ca().Issue({.name = "renovada", .cnpj = "44555666000199"});
    expired_ = bench_->ca().Issue({.name = "vencida", .expired = true});
  }
  static void TearDownTestSuite() { bench_.reset(); }
  void SetUp() override {
    certificates_ = bench_->folder() / "certificados";
    credentials_ = bench_->folder() / "credentials";
    std::filesystem::remove_all(certificates_);
    std::filesystem::remove_all(credentials_);
    std::filesystem::create_directories(certificates_);
    std::filesystem::create_directories(credentials_);
    std::filesystem::copy_file(bench_->certificate().pfx, certificates_ / "empresa.pfx");
    // As `echo` leaves it: the final line break is not part of the password.
    WriteFile(credentials_ / kTransmissionCredential, bench_->certificate().password + "\n");
  }

  TransmissionSettings Settings() const {
    return {.file = certificates_ / "empresa.pfx",
            .folder = certificates_,
            .credentials = credentials_};
  }
  std::unique_ptr<TransmissionCertificate> Make(const TransmissionSettings& settings) {
    return std::make_unique<TransmissionCertificate>(
        clock_, settings, [this](const std::string& text) { warnings_.push_back(text); },
        [this](const std::string& text) { notices_.push_back(text); });
  }

  platform::SystemClock clock_;
  std::filesystem::path certificates_, credentials_;
  std::vector<std::string> warnings_, notices_;

  static inline std::unique_ptr<test_support::CertificateBench> bench_;
  static inline fiscal::testing::CertificateFiles renewed_, expired_;
};

TEST_F(TransmissionCertificateTest, OpensWithTheCredentialAndSaysSoAtTheStart) {
  auto transmission = Make(Settings());
  const auto readiness = transmission->Check();
  EXPECT_TRUE(readiness.ready);
  EXPECT_FALSE(readiness.warning);
  EXPECT_NE(readiness.text.find("sent by the service by itself"), std::string::npos);
  EXPECT_NE(readiness.text.find("CNPJ 11222333000181"), std::string::npos) << readiness.text;
  const auto certificate = transmission->Get();
  ASSERT_TRUE(certificate);
  EXPECT_EQ(certificate->Cnpj(), "11222333000181");
  EXPECT_TRUE(warnings_.empty());
  EXPECT_TRUE(notices_.empty());

  // Without the setting nothing is opened, and the line says how notes go out instead.
  auto none = Make({.folder = certificates_, .credentials = credentials_});
  const auto unset = none->Check();
  EXPECT_FALSE(unset.ready);
  EXPECT_FALSE(unset.warning);
  EXPECT_NE(unset.text.find("no ZANDOVA_CERT_TRANSMISSAO"), std::string::npos) << unset.text;
  EXPECT_FALSE(none->Get());
}

// Whatever keeps it from being used is said at the start, without the password, and not
// warned of again while it stays so.
TEST_F(TransmissionCertificateTest, WhatKeepsItFromBeingUsedIsSaidNeverThePassword) {
  const struct {
    const char* name;
    std::function<void(TransmissionSettings&, const std::filesystem::path& credentials)> set_up;
    const char* says;
  } cases[] = {
      {"no credentials from systemd",
       [](TransmissionSettings& s, const auto&) { s.credentials.clear(); },
       "CREDENTIALS_DIRECTORY is not set"},
      {"credential not loaded",
       [](TransmissionSettings&, const auto& dir) {
         std::filesystem::remove(dir / kTransmissionCredential);
       },
       "the credential cert-transmissao-senha is not loaded"},
      {"wrong password",
       [](TransmissionSettings&, const auto& dir) {
         WriteFile(dir / kTransmissionCredential, "outra senha\n");
       },
       "Senha do certificado invalida"},
      {"outside the certificate folder",
       [](TransmissionSettings& s, const auto&) { s.file = bench_->certificate().pfx; },
       "must be a file below ZANDOVA_CERT_DIR"},
      {"expired",
       [](TransmissionSettings& s, const auto&) {
         s.file = expired_.pfx;
         s.folder.clear();
       },
       "Certificado vencido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    warnings_.clear();
    TransmissionSettings settings = Settings();
    c.set_up(settings, credentials_);
    auto transmission = Make(settings);
    const auto readiness = transmission->Check();
    EXPECT_FALSE(readiness.ready);
    EXPECT_TRUE(readiness.warning);
    EXPECT_NE(readiness.text.find(c.says), std::string::npos) << readiness.text;
    EXPECT_EQ(readiness.text.find("senha 1234"), std::string::npos) << readiness.text;
    EXPECT_FALSE(transmission->Get());
    EXPECT_FALSE(transmission->Get());
    EXPECT_TRUE(warnings_.empty()) << "said at the start already";
  }
}

// A certificate renewed in place (same password) is opened again, and one that comes back
// after failing is news for the operator.
TEST_F(TransmissionCertificateTest, ARenewedFileIsOpenedAgain) {
  auto transmission = Make(Settings());
  ASSERT_TRUE(transmission->Check().ready);
  ASSERT_EQ(transmission->Get()->Cnpj(), "11222333000181");

  // Written later than the first, as a renewal is: a file's clock ticks in milliseconds, and
  // a copy made within the same tick would read as the same version.
  const auto renewed = certificates_ / "renewed.pfx";
  const auto later =
      std::filesystem::last_write_time(certificates_ / "empresa.pfx") + std::chrono::seconds(1);
  std::filesystem::copy_file(renewed_.pfx, renewed);
  std::filesystem::last_write_time(renewed, later);
  std::filesystem::rename(renewed, certificates_ / "empresa.pfx");
  const auto certificate = transmission->Get();
  ASSERT_TRUE(certificate);
  EXPECT_EQ(certificate->Cnpj(), "44555666000199");
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("opened again"), std::string::npos) << notices_[0];

  // Gone, then back: warned once (never with the password), then in use again.
  std::filesystem::remove(certificates_ / "empresa.pfx");
  EXPECT_FALSE(transmission->Get());
  EXPECT_FALSE(transmission->Get());
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("Pending notes cannot be sent by the service by itself"),
            std::string::npos)
      << warnings_[0];
  EXPECT_EQ(warnings_[0].find(bench_->certificate().password), std::string::npos);
  std::filesystem::copy_file(renewed_.pfx, certificates_ / "empresa.pfx");
  std::filesystem::last_write_time(certificates_ / "empresa.pfx", later + std::chrono::seconds(1));
  EXPECT_TRUE(transmission->Get());
  EXPECT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(notices_.size(), 2u);
}

}  // namespace
}  // namespace nfce
