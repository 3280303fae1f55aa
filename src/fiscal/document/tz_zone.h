// One tzdata zone read from its compiled TZif file: the UTC offset in force at any instant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fiscal {

// The rule a TZif footer gives for instants past the last transition ("<-03>3", or with summer
// time "EST5EDT,M3.2.0,M11.1.0").
struct PosixTzRule {
  struct Change {
    enum class Kind { JulianNoLeap, ZeroBasedDay, MonthWeekDay } kind = Kind::MonthWeekDay;
    int day = 0;                      // Jn: 1..365; n: 0..365; Mm.w.d: weekday 0 (Sunday)..6
    int week = 0;                     // Mm.w.d: 1..5, 5 being the last
    int month = 0;                    // Mm.w.d: 1..12
    int64_t seconds_into_day = 7200;  // local time of the change, 02:00 unless given
  };
  int32_t std_offset = 0;  // seconds east of Greenwich
  std::optional<int32_t> dst_offset;
  Change dst_start, dst_end;

  int32_t OffsetAt(int64_t unix_seconds) const;
};

// Parses a POSIX TZ string as TZif footers carry it; nothing when it is malformed.
std::optional<PosixTzRule> ParsePosixTz(std::string_view text);

class TzZone {
 public:
  // Parses TZif data (version 2 or later; version 1 files are read from their 32-bit block).
  // Throws std::runtime_error on malformed data.
  static TzZone FromTzif(std::string_view data);
  // Reads `name` under $TZDIR or /usr/share/zoneinfo; throws std::runtime_error when it cannot.
  static TzZone Load(std::string_view name);

  // Seconds east of Greenwich in force at `unix_seconds`.
  int32_t OffsetAt(int64_t unix_seconds) const;

 private:
  std::vector<int64_t> transitions_;
  std::vector<uint8_t> transition_types_;
  std::vector<int32_t> type_offsets_;
  std::optional<PosixTzRule> footer_;
};

}  // namespace fiscal
