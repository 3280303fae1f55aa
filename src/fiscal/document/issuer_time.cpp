// States to tzdata zones, and the text forms of their wall clock.
#include "fiscal/document/issuer_time.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "fiscal/document/tz_zone.h"
#include "platform/user_error.h"

namespace fiscal {
namespace {

struct StateZone {
  int cuf;
  std::string_view zone;
};

// The zone tzdata gives each state (zone1970.tab); where a state spans two zones, the one of its
// capital. They all read -03:00 today except where noted, but each keeps its own history and any
// future summer-time rule.
constexpr std::array kStateZones{
    StateZone{11, "America/Porto_Velho"},   // RO -04:00
    StateZone{12, "America/Rio_Branco"},    // AC -05:00
    StateZone{13, "America/Manaus"},        // AM -04:00
    StateZone{14, "America/Boa_Vista"},     // RR -04:00
    StateZone{15, "America/Belem"},         // PA
    StateZone{16, "America/Belem"},         // AP
    StateZone{17, "America/Araguaina"},     // TO
    StateZone{21, "America/Fortaleza"},     // MA
    StateZone{22, "America/Fortaleza"},     // PI
    StateZone{23, "America/Fortaleza"},     // CE
    StateZone{24, "America/Fortaleza"},     // RN
    StateZone{25, "America/Fortaleza"},     // PB
    StateZone{26, "America/Recife"},        // PE
    StateZone{27, "America/Maceio"},        // AL
    StateZone{28, "America/Maceio"},        // SE
    StateZone{29, "America/Bahia"},         // BA
    StateZone{31, "America/Sao_Paulo"},     // MG
    StateZone{32, "America/Sao_Paulo"},     // ES
    StateZone{33, "America/Sao_Paulo"},     // RJ
    StateZone{35, "America/Sao_Paulo"},     // SP
    StateZone{41, "America/Sao_Paulo"},     // PR
    StateZone{42, "America/Sao_Paulo"},     // SC
    StateZone{43, "America/Sao_Paulo"},     // RS
    StateZone{50, "America/Campo_Grande"},  // MS -04:00
    StateZone{51, "America/Cuiaba"},        // MT -04:00
    StateZone{52, "America/Sao_Paulo"},     // GO
    StateZone{53, "America/Sao_Paulo"},     // DF
};

constexpr int kFernandoDeNoronha = 2605459;  // IBGE code of the municipality, in PE
constexpr std::string_view kNoronhaZone = "America/Noronha";  // -02:00

// Zones are read once, on first use, and never change afterwards.
const std::map<std::string_view, TzZone>& KnownZones() {
  static const std::map<std::string_view, TzZone> zones = [] {
    std::map<std::string_view, TzZone> loaded;
    for (const StateZone& s : kStateZones) {
      if (!loaded.contains(s.zone)) loaded.emplace(s.zone, TzZone::Load(s.zone));
    }
    loaded.emplace(kNoronhaZone, TzZone::Load(kNoronhaZone));
    return loaded;
  }();
  return zones;
}

int32_t OffsetIn(std::string_view zone, int64_t unix_seconds) {
  try {
    if (auto it = KnownZones().find(zone); it != KnownZones().end()) {
      return it->second.OffsetAt(unix_seconds);
    }
    return TzZone::Load(zone).OffsetAt(unix_seconds);
  } catch (const std::runtime_error& e) {
    throw platform::UserError(std::string("Fuso horário do emitente indisponível: ") + e.what());
  }
}

}  // namespace

std::string_view IssuerZoneName(int cuf, int cmun) {
  if (cmun == kFernandoDeNoronha) return kNoronhaZone;
  auto it = std::ranges::find(kStateZones, cuf, &StateZone::cuf);
  if (it == kStateZones.end()) {
    throw platform::UserError("UF do emitente inválida: " + std::to_string(cuf));
  }
  return it->zone;
}

LocalDateTime LocalTimeIn(std::string_view zone, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const int64_t unix_seconds = floor<seconds>(when).time_since_epoch().count();
  const int32_t offset = OffsetIn(zone, unix_seconds);
  const sys_seconds local{seconds{unix_seconds + offset}};
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{local - day};
  return {.year = static_cast<int>(ymd.year()),
          .month = static_cast<int>(static_cast<unsigned>(ymd.month())),
          .day = static_cast<int>(static_cast<unsigned>(ymd.day())),
          .hour = static_cast<int>(hms.hours().count()),
          .minute = static_cast<int>(hms.minutes().count()),
          .second = static_cast<int>(hms.seconds().count()),
          .utc_offset_seconds = offset};
}

LocalDateTime IssuerLocalTime(int cuf, std::chrono::system_clock::time_point when, int cmun) {
  return LocalTimeIn(IssuerZoneName(cuf, cmun), when);
}

std::string FormatDateTimeWithOffset(const LocalDateTime& t) {
  const int minutes = std::abs(t.utc_offset_seconds) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.utc_offset_seconds < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return text;
}

std::string FormatBrazilianDateTime(const LocalDateTime& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour,
                t.minute, t.second);
  return text;
}

std::string IssuerDateTime(int cuf, std::chrono::system_clock::time_point when, int cmun) {
  return FormatDateTimeWithOffset(IssuerLocalTime(cuf, when, cmun));
}

std::string IssuerDate(int cuf, std::chrono::system_clock::time_point when, int cmun) {
  return IssuerDateTime(cuf, when, cmun).substr(0, 10);
}

std::string IssuerYearMonth(int cuf, std::chrono::system_clock::time_point when, int cmun) {
  const LocalDateTime t = IssuerLocalTime(cuf, when, cmun);
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d", t.year % 100, t.month);
  return text;
}

constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2199;

std::optional<std::chrono::system_clock::time_point> ParseDateTimeWithOffset(
    std::string_view text) {
  using namespace std::chrono;
  auto number = [&](size_t at, size_t width) -> std::optional<int> {
    if (at + width > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + width; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto separator = [&](size_t at, char c) { return at < text.size() && text[at] == c; };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2);
  const auto h = number(11, 2), mi = number(14, 2), s = number(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || !separator(4, '-') || !separator(7, '-') ||
      !separator(10, 'T') || !separator(13, ':') || !separator(16, ':') || *h > 23 || *mi > 59 ||
      *s > 59) {
    return std::nullopt;
  }
  // A nanosecond clock reaches only about 1678 to 2262: a year far off, from a note or an
  // answer that came in, must be no instant rather than an overflow.
  if (*y < kFirstYear || *y > kLastYear) return std::nullopt;
  const year_month_day day{year{*y}, month{static_cast<unsigned>(*mo)},
                           std::chrono::day{static_cast<unsigned>(*d)}};
  if (!day.ok()) return std::nullopt;
  size_t at = 19;
  if (separator(at, '.')) {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  int offset_seconds = 0;
  if (separator(at, 'Z') && at + 1 == text.size()) {
    offset_seconds = 0;
  } else if ((separator(at, '+') || separator(at, '-')) && at + 6 == text.size() &&
             separator(at + 3, ':')) {
    const auto oh = number(at + 1, 2), om = number(at + 4, 2);
    if (!oh || !om || *oh > 14 || *om > 59) return std::nullopt;
    offset_seconds = (*oh * 3600 + *om * 60) * (text[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  return sys_days{day} + hours{*h} + minutes{*mi} + seconds{*s} - seconds{offset_seconds};
}

std::string InIssuerZone(const std::string& xml_date_time, int cuf, int cmun) {
  const auto when = ParseDateTimeWithOffset(xml_date_time);
  if (!when) return xml_date_time;
  try {
    return IssuerDateTime(cuf, *when, cmun);
  } catch (const platform::UserError&) {
    return xml_date_time;
  }
}

}  // namespace fiscal
