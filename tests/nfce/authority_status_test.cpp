// The authorities' status is asked at most once per age and authority, whatever the number of
// sales: asked per sale, it would count against the authority's limits on repeated queries.
#include "nfce/authority_status.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/user_error.h"
#include "test_support/certificate_bench.h"
#include "test_support/raw_listener.h"

namespace nfce {
namespace {

TEST(AuthorityStatus, AsksOnceAMinutePerAuthorityAndKeepsWhatASaleFoundOut) {
  const test_support::CertificateBench bench;
  const auto& files = bench.certificate();
  fiscal::CertificateCache certificates;
  const auto certificate =
      certificates.Get(files.pfx, files.password, std::chrono::system_clock::now());
  // Takes each connection and never answers the handshake: an authority that cannot be reached.
  test_support::RawListener silent;
  fiscal::WebServiceTarget sp;
  sp.uf = "SP";
  sp.base_url = "https://127.0.0.1:" + std::to_string(silent.port());
  sp.connect_timeout = std::chrono::milliseconds(300);
  fiscal::WebServiceTarget rs = sp;
  rs.uf = "RS";
  auto questions = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last one counted
    return silent.jobs().size();
  };

  AuthorityStatus status;
  EXPECT_EQ(status.Check(*certificate, sp, 35), Availability::kUnreachable);
  EXPECT_EQ(status.Check(*certificate, sp, 35), Availability::kUnreachable);
  EXPECT_EQ(questions(), 1u);
  EXPECT_EQ(status.Check(*certificate, rs, 43), Availability::kUnreachable);
  EXPECT_EQ(questions(), 2u);
  // What a sale found out stands for the minute as an answer would.
  status.Report(rs, Availability::kInService);
  EXPECT_EQ(status.Check(*certificate, rs, 43), Availability::kInService);
  EXPECT_EQ(questions(), 2u);
  // What the operator's page reads: the last word on each authority, and it asks no one.
  const auto before = std::chrono::system_clock::now() - std::chrono::minutes(1);
  const std::vector<AuthorityStatus::Seen> seen = status.Latest();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].uf, "RS");
  EXPECT_EQ(seen[0].availability, Availability::kInService);
  EXPECT_EQ(seen[0].cStat, 0);  // a sale's finding, not an answer
  EXPECT_EQ(seen[1].uf, "SP");
  EXPECT_EQ(seen[1].availability, Availability::kUnreachable);
  EXPECT_FALSE(seen[1].xMotivo.empty());  // why it could not be reached
  for (const auto& one : seen) EXPECT_GT(one.at, before);
  EXPECT_EQ(questions(), 2u);

  AuthorityStatus ageless(std::chrono::seconds(0));
  ageless.Check(*certificate, sp, 35);
  ageless.Check(*certificate, sp, 35);
  EXPECT_EQ(questions(), 4u);
}

TEST(AuthorityStatus, HowLongAnAnswerStandsIsASetting) {
  constexpr const char* kSetting = "ZANDOVA_AUTHORITY_STATUS_SECONDS";
  unsetenv(kSetting);
  EXPECT_EQ(AuthorityStatus::MaxAgeFromEnvironment(), std::chrono::seconds(60));
  setenv(kSetting, "2", 1);
  EXPECT_EQ(AuthorityStatus::MaxAgeFromEnvironment(), std::chrono::seconds(2));
  setenv(kSetting, "3600", 1);
  EXPECT_EQ(AuthorityStatus::MaxAgeFromEnvironment(), std::chrono::seconds(3600));
  // Never 0: a status asked on every sale is what the authority's limits punish.
  for (const char* wrong : {"0", "-1", "60s", "3601", "99999999999"}) {
    SCOPED_TRACE(wrong);
    setenv(kSetting, wrong, 1);
    EXPECT_THROW(AuthorityStatus::MaxAgeFromEnvironment(), platform::UserError);
  }
  unsetenv(kSetting);
}

}  // namespace
}  // namespace nfce
