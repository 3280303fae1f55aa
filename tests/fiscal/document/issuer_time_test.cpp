// The issuer's wall clock whatever the machine's zone, and the TZif reading behind it checked
// against the C library over decades of transitions.
#include "fiscal/document/issuer_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "fiscal/document/nfe_document.h"
#include "fiscal/document/tz_zone.h"
#include "fiscal/xml/nfe_xml_writer.h"
#include "platform/user_error.h"

namespace fiscal {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

std::chrono::system_clock::time_point Utc(std::chrono::year_month_day day,
                                          std::chrono::seconds time_of_day) {
  return sys_days{day} + time_of_day;
}

// Sets TZ for the process while alive, as a machine configured that way would have it.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(IssuerTime, WallClockOfTheIssuersStateWhateverTheMachinesZone) {
  using std::chrono::August;
  using std::chrono::December;
  using std::chrono::January;
  using std::chrono::July;
  using std::chrono::year;
  struct Case {
    int cuf, cmun;
    std::chrono::system_clock::time_point when;
    const char* date_time;
    const char* aamm;
  };
  const auto jul16 = year{2025} / July / 16;
  const auto aug1 = year{2025} / August / 1;
  const Case cases[] = {
      // 21:30 in Brasília is already the next day in UTC.
      {35, 0, Utc(jul16, 0h + 30min), "2025-07-15T21:30:00-03:00", "2507"},
      {13, 0, Utc(jul16, 0h + 30min), "2025-07-15T20:30:00-04:00", "2507"},
      {12, 0, Utc(jul16, 0h + 30min), "2025-07-15T19:30:00-05:00", "2507"},
      // Around midnight at the month's end: only SP has turned the month.
      {35, 0, Utc(aug1, 2h + 59min + 59s), "2025-07-31T23:59:59-03:00", "2507"},
      {35, 0, Utc(aug1, 3h + 10min), "2025-08-01T00:10:00-03:00", "2508"},
      {13, 0, Utc(aug1, 3h + 10min), "2025-07-31T23:10:00-04:00", "2507"},
      {12, 0, Utc(aug1, 3h + 10min), "2025-07-31T22:10:00-05:00", "2507"},
      {26, 0, Utc(aug1, 3h + 10min), "2025-08-01T00:10:00-03:00", "2508"},
      {26, 2605459, Utc(aug1, 3h + 10min), "2025-08-01T01:10:00-02:00", "2508"},
      {51, 0, Utc(year{2026} / January / 1, 3h + 30min), "2025-12-31T23:30:00-04:00", "2512"},
      // Summer time as Brasília kept it until 2019, from the zone's history.
      {35, 0, Utc(year{2018} / December / 1, 12h), "2018-12-01T10:00:00-02:00", "1812"},
      {23, 0, Utc(year{2018} / December / 1, 12h), "2018-12-01T09:00:00-03:00", "1812"},
  };
  for (const char* tz : {"UTC", "Asia/Tokyo", "America/Sao_Paulo"}) {
    ScopedTz machine(tz);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tz) + " " + c.date_time);
      EXPECT_EQ(IssuerDateTime(c.cuf, c.when, c.cmun), c.date_time);
      EXPECT_EQ(IssuerYearMonth(c.cuf, c.when, c.cmun), c.aamm);
      EXPECT_EQ(IssuerDate(c.cuf, c.when, c.cmun), std::string(c.date_time).substr(0, 10));
    }
  }
}

// The note's own dates: dhEmi, the key's year and month, and dCompet with an ISS total.
TEST(IssuerTime, NoteDatesAndKeyFollowTheIssuersState) {
  const auto when = Utc(std::chrono::year{2025} / std::chrono::August / 1, 2h + 30min);
  const std::tuple<int, const char*, const char*> cases[] = {
      {35, "2025-07-31T23:30:00-03:00", "2507"},
      {13, "2025-07-31T22:30:00-04:00", "2507"},
      {12, "2025-07-31T21:30:00-05:00", "2507"},
  };
  for (const char* tz : {"UTC", "Asia/Tokyo"}) {
    ScopedTz machine(tz);
    for (const auto& [cuf, dh_emi, aamm] : cases) {
      SCOPED_TRACE(std::string(tz) + " " + dh_emi);
      NFe nfe;
      nfe.ide.cUF = cuf;
      nfe.ide.nNF = 1;
      nfe.ide.dhEmi = when;
      nfe.emit.CNPJ = "11222333000181";
      nfe.total.vISS = Fixed4::FromDouble(1);
      ComputeAccessKey(nfe, "0123456789ABCDEF0123");
      EXPECT_EQ(nfe.chave.substr(0, 6), std::to_string(cuf) + aamm);
      const std::string xml = WriteNFeXml(nfe);
      EXPECT_NE(xml.find(std::string("<dhEmi>") + dh_emi + "</dhEmi>"), std::string::npos);
      EXPECT_NE(xml.find("<dCompet>" + std::string(dh_emi).substr(0, 10) + "</dCompet>"),
                std::string::npos);
    }
  }
}

TEST(IssuerTime, ReceiptFormAndUnknownState) {
  const auto when = Utc(std::chrono::year{2025} / std::chrono::August / 1, 3h + 10min + 5s);
  EXPECT_EQ(FormatBrazilianDateTime(IssuerLocalTime(13, when)), "31/07/2025 23:10:05");
  EXPECT_EQ(IssuerZoneName(53), "America/Sao_Paulo");
  for (int cuf : {0, 10, 34, 54, 99}) {
    SCOPED_TRACE(cuf);
    EXPECT_THROW(IssuerDateTime(cuf, when), platform::UserError);
  }
}

TEST(IssuerTime, DateTimesOfNotesAndAnswers) {
  EXPECT_EQ(ParseDateTimeWithOffset("2025-07-15T12:50:00-03:00"),
            Utc(std::chrono::year{2025} / std::chrono::July / 15, 15h + 50min));
  EXPECT_EQ(ParseDateTimeWithOffset("2025-07-15T15:50:00.123Z"),
            Utc(std::chrono::year{2025} / std::chrono::July / 15, 15h + 50min));
  // Years a nanosecond clock cannot hold once overflowed it, from a note loaded back.
  for (const char* bad : {"0012-07-15T12:50:00-03:00", "9999-12-31T23:59:59Z",
                          "2025-02-30T12:50:00-03:00", "2025-07-15 12:50:00-03:00"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDateTimeWithOffset(bad));
    EXPECT_EQ(InIssuerZone(bad, 35), bad);
  }
}

// Our reading of the compiled zones must agree with the C library's at every sampled instant,
// summer-time rules from the file's footer included.
TEST(TzZone, AgreesWithTheCLibraryOverDecades) {
  for (const char* name :
       {"America/Sao_Paulo", "America/Manaus", "America/Noronha", "America/New_York",
        "Europe/London", "Australia/Sydney", "Pacific/Chatham", "Asia/Tokyo", "UTC"}) {
    SCOPED_TRACE(name);
    const TzZone zone = TzZone::Load(name);
    ScopedTz machine(name);
    int mismatches = 0;
    // 1960 to 2060 in steps of a little under a day, so every hour of the day comes round.
    for (int64_t t = -315619200; t < 2840140800 && mismatches < 5; t += 86400 - 3541) {
      const time_t seconds = static_cast<time_t>(t);
      std::tm local{};
      localtime_r(&seconds, &local);
      if (zone.OffsetAt(t) != local.tm_gmtoff) {
        ++mismatches;
        ADD_FAILURE() << "at " << t << ": " << zone.OffsetAt(t) << " != " << local.tm_gmtoff;
      }
    }
  }
}

TEST(TzZone, FooterRules) {
  struct Case {
    const char* tz;
    int64_t at;
    int32_t offset;
  };
  const Case cases[] = {
      {"<-03>3", 1752624000, -10800},
      {"EST5EDT,M3.2.0,M11.1.0", 1751371200, -14400},          // July: summer time
      {"EST5EDT,M3.2.0,M11.1.0", 1736942400, -18000},          // January
      {"EST5EDT,M3.2.0,M11.1.0", 1741503599, -18000},          // 2025-03-09 01:59:59 EST
      {"EST5EDT,M3.2.0,M11.1.0", 1741503600, -14400},          // 03:00 EDT
      {"<-03>3<-02>,M11.1.0/0,M2.3.0/0", 1922400000, -7200},   // December 2030
      {"<-03>3<-02>,M11.1.0/0,M2.3.0/0", 1906416000, -10800},  // June 2030
      {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", 1751371200, 45900},
      {"IST-2IDT,M3.4.4/26,M10.5.0", 1751371200, 10800},
      {"XXX3YYY,J60/2,300", 1751371200, -7200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    auto rule = ParsePosixTz(c.tz);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->OffsetAt(c.at), c.offset);
  }
  for (const char* bad : {"", "3", "<-03", "EST", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.2.0",
                          "EST5EDT,M3.2.0,M11.1.0x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParsePosixTz(bad));
  }
  EXPECT_THROW(TzZone::FromTzif("TZif2 not really"), std::runtime_error);
  EXPECT_THROW(TzZone::Load("../../etc/passwd"), std::runtime_error);
}

}  // namespace
}  // namespace fiscal
