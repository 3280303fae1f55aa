// Dates and times as the issuer's state sees them: a note's dhEmi, an event's dhEvento, the
// key's year and month, dCompet and the times the consumer receipt prints are all the wall
// clock of the issuer's state with that state's UTC offset, whatever zone this machine runs in.
//
// Zones come from the system's tzdata (TZif files under /usr/share/zoneinfo, or $TZDIR), read
// once and kept read-only; the process's TZ is never consulted or changed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace fiscal {

// Wall clock of an instant in one zone.
struct LocalDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int utc_offset_seconds = 0;  // east of Greenwich positive: -10800 for Brasília
};

// tzdata zone of a state by its IBGE code (35 -> "America/Sao_Paulo"); `cmun` picks Fernando de
// Noronha's own zone within Pernambuco. Throws UserError for an unknown state code.
std::string_view IssuerZoneName(int cuf, int cmun = 0);

// Wall clock of `when` in the named tzdata zone; throws UserError when the zone cannot be read.
LocalDateTime LocalTimeIn(std::string_view zone, std::chrono::system_clock::time_point when);
LocalDateTime IssuerLocalTime(int cuf, std::chrono::system_clock::time_point when, int cmun = 0);

// "2025-07-15T12:50:00-03:00": the form of dhEmi and dhEvento.
std::string IssuerDateTime(int cuf, std::chrono::system_clock::time_point when, int cmun = 0);
// "2025-07-15": the form of dCompet.
std::string IssuerDate(int cuf, std::chrono::system_clock::time_point when, int cmun = 0);
// "2507": the access key's AAMM.
std::string IssuerYearMonth(int cuf, std::chrono::system_clock::time_point when, int cmun = 0);

// Text forms of an already resolved wall clock.
std::string FormatDateTimeWithOffset(const LocalDateTime& t);  // "2025-07-15T12:50:00-03:00"
std::string FormatBrazilianDateTime(const LocalDateTime& t);   // "15/07/2025 12:50:00"

// The instant of "2025-07-15T12:50:00-03:00" (a trailing "Z" counts as +00:00; fractions of a
// second are dropped); nothing when the text has another form or a year outside 1900 to 2199.
std::optional<std::chrono::system_clock::time_point> ParseDateTimeWithOffset(std::string_view text);
// An authority's time stamp ("dhRecbto") moved into the issuer's zone; the text unchanged when
// it cannot be read.
std::string InIssuerZone(const std::string& xml_date_time, int cuf, int cmun = 0);

}  // namespace fiscal
