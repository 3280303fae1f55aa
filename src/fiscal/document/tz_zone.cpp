// TZif reading (RFC 8536) and the POSIX TZ rule of its footer.
#include "fiscal/document/tz_zone.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fiscal {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}

  void Need(size_t n) const {
    if (data_.size() - pos_ < n) throw std::runtime_error("zona horária truncada");
  }
  uint8_t U8() {
    Need(1);
    return static_cast<uint8_t>(data_[pos_++]);
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | U8();
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | U8();
    return static_cast<int64_t>(v);
  }
  void Skip(size_t n) {
    Need(n);
    pos_ += n;
  }
  std::string_view Rest() const { return data_.substr(pos_); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

struct TzifCounts {
  uint32_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

// Reads the magic and version; returns the version byte ('\0', '2', '3', '4').
char ReadHeader(ByteReader& in, TzifCounts& counts) {
  in.Need(44);
  if (in.U8() != 'T' || in.U8() != 'Z' || in.U8() != 'i' || in.U8() != 'f') {
    throw std::runtime_error("arquivo de zona horária inválido");
  }
  const char version = static_cast<char>(in.U8());
  in.Skip(15);
  counts = {in.U32(), in.U32(), in.U32(), in.U32(), in.U32(), in.U32()};
  if (counts.typecnt == 0) throw std::runtime_error("zona horária sem tipos de hora local");
  return version;
}

size_t BlockSize(const TzifCounts& c, size_t time_size) {
  return c.timecnt * time_size + c.timecnt + c.typecnt * 6 + c.charcnt +
         c.leapcnt * (time_size + 4) + c.isstdcnt + c.isutcnt;
}

// --- POSIX TZ strings --------------------------------------------------------------------

class TzTextReader {
 public:
  explicit TzTextReader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ == text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  std::optional<int> Number(int max) {
    int value = 0;
    const size_t start = pos_;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9' && pos_ - start < 4) {
      value = value * 10 + (text_[pos_++] - '0');
    }
    if (pos_ == start || value > max) return std::nullopt;
    return value;
  }
  // "EST" or "<-03>".
  bool Name() {
    if (Take('<')) {
      while (!AtEnd() && Peek() != '>') ++pos_;
      return Take('>');
    }
    const size_t start = pos_;
    while (!AtEnd() && ((Peek() >= 'A' && Peek() <= 'Z') || (Peek() >= 'a' && Peek() <= 'z'))) {
      ++pos_;
    }
    return pos_ - start >= 3;
  }
  // [+-]hh[:mm[:ss]], hours up to `max_hours`; returns seconds with the sign as written.
  std::optional<int64_t> Time(int max_hours) {
    int sign = 1;
    if (Take('-')) {
      sign = -1;
    } else {
      Take('+');
    }
    auto hours = Number(max_hours);
    if (!hours) return std::nullopt;
    int64_t seconds = *hours * 3600;
    if (Take(':')) {
      auto minutes = Number(59);
      if (!minutes) return std::nullopt;
      seconds += *minutes * 60;
      if (Take(':')) {
        auto secs = Number(59);
        if (!secs) return std::nullopt;
        seconds += *secs;
      }
    }
    return sign * seconds;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::optional<PosixTzRule::Change> ParseChange(TzTextReader& in) {
  PosixTzRule::Change change;
  using Kind = PosixTzRule::Change::Kind;
  if (in.Take('M')) {
    auto month = in.Number(12);
    if (!month || *month < 1 || !in.Take('.')) return std::nullopt;
    auto week = in.Number(5);
    if (!week || *week < 1 || !in.Take('.')) return std::nullopt;
    auto day = in.Number(6);
    if (!day) return std::nullopt;
    change = {.kind = Kind::MonthWeekDay, .day = *day, .week = *week, .month = *month};
  } else if (in.Take('J')) {
    auto day = in.Number(365);
    if (!day || *day < 1) return std::nullopt;
    change = {.kind = Kind::JulianNoLeap, .day = *day};
  } else {
    auto day = in.Number(365);
    if (!day) return std::nullopt;
    change = {.kind = Kind::ZeroBasedDay, .day = *day};
  }
  if (in.Take('/')) {
    auto time = in.Time(167);  // RFC 8536 widens the hour to -167..167
    if (!time) return std::nullopt;
    change.seconds_into_day = *time;
  }
  return change;
}

// Local midnight (as seconds since the epoch, no offset applied) of the day a change falls on.
int64_t ChangeDay(const PosixTzRule::Change& change, int year) {
  using namespace std::chrono;
  using Kind = PosixTzRule::Change::Kind;
  const std::chrono::year y{year};
  sys_days day;
  switch (change.kind) {
    case Kind::JulianNoLeap: {
      // Day 1..365, February 29 never counted.
      int n = change.day;
      day = sys_days{y / January / 1} + days{n - 1};
      if (y.is_leap() && n >= 60) day += days{1};
      break;
    }
    case Kind::ZeroBasedDay:
      day = sys_days{y / January / 1} + days{change.day};
      break;
    case Kind::MonthWeekDay: {
      const weekday wd{static_cast<unsigned>(change.day)};
      const month m{static_cast<unsigned>(change.month)};
      if (change.week == 5) {
        day = sys_days{y / m / wd[last]};
      } else {
        day = sys_days{y / m / wd[static_cast<unsigned>(change.week)]};
      }
      break;
    }
  }
  return day.time_since_epoch().count() * kSecondsPerDay;
}

int CivilYear(int64_t unix_seconds) {
  using namespace std::chrono;
  const auto day = floor<days>(sys_seconds{seconds{unix_seconds}});
  return static_cast<int>(year_month_day{day}.year());
}

}  // namespace

int32_t PosixTzRule::OffsetAt(int64_t unix_seconds) const {
  if (!dst_offset) return std_offset;
  const int year = CivilYear(unix_seconds + std_offset);
  // The start is written in standard time, the end in summer time.
  const int64_t start = ChangeDay(dst_start, year) + dst_start.seconds_into_day - std_offset;
  const int64_t end = ChangeDay(dst_end, year) + dst_end.seconds_into_day - *dst_offset;
  const bool in_dst = start < end ? (unix_seconds >= start && unix_seconds < end)
                                  : (unix_seconds < end || unix_seconds >= start);
  return in_dst ? *dst_offset : std_offset;
}

std::optional<PosixTzRule> ParsePosixTz(std::string_view text) {
  TzTextReader in(text);
  PosixTzRule rule;
  if (!in.Name()) return std::nullopt;
  auto std_time = in.Time(24);
  if (!std_time) return std::nullopt;
  rule.std_offset = static_cast<int32_t>(-*std_time);  // POSIX counts west of Greenwich
  if (in.AtEnd()) return rule;
  if (!in.Name()) return std::nullopt;
  rule.dst_offset = rule.std_offset + 3600;
  if (in.Peek() != ',' && !in.AtEnd()) {
    auto dst_time = in.Time(24);
    if (!dst_time) return std::nullopt;
    rule.dst_offset = static_cast<int32_t>(-*dst_time);
  }
  if (in.AtEnd()) {
    // No rule given: the historical US default, as glibc assumes.
    rule.dst_start = {
        .kind = PosixTzRule::Change::Kind::MonthWeekDay, .day = 0, .week = 2, .month = 3};
    rule.dst_end = {
        .kind = PosixTzRule::Change::Kind::MonthWeekDay, .day = 0, .week = 1, .month = 11};
    return rule;
  }
  if (!in.Take(',')) return std::nullopt;
  auto start = ParseChange(in);
  if (!start || !in.Take(',')) return std::nullopt;
  auto end = ParseChange(in);
  if (!end || !in.AtEnd()) return std::nullopt;
  rule.dst_start = *start;
  rule.dst_end = *end;
  return rule;
}

TzZone TzZone::FromTzif(std::string_view data) {
  ByteReader in(data);
  TzifCounts counts{};
  const char version = ReadHeader(in, counts);
  size_t time_size = 4;
  if (version != '\0') {
    // Skip the 32-bit block: the 64-bit one after it is authoritative.
    in.Skip(BlockSize(counts, 4));
    if (ReadHeader(in, counts) == '\0') throw std::runtime_error("zona horária inválida");
    time_size = 8;
  }
  in.Need(BlockSize(counts, time_size));
  TzZone zone;
  zone.transitions_.reserve(counts.timecnt);
  for (uint32_t i = 0; i < counts.timecnt; ++i) {
    zone.transitions_.push_back(time_size == 8 ? in.I64() : in.I32());
  }
  for (uint32_t i = 0; i < counts.timecnt; ++i) {
    const uint8_t type = in.U8();
    if (type >= counts.typecnt) throw std::runtime_error("zona horária inválida");
    zone.transition_types_.push_back(type);
  }
  for (uint32_t i = 0; i < counts.typecnt; ++i) {
    zone.type_offsets_.push_back(in.I32());
    in.Skip(2);  // isdst, designation index
  }
  in.Skip(counts.charcnt + counts.leapcnt * (time_size + 4) + counts.isstdcnt + counts.isutcnt);
  if (time_size == 8) {
    std::string_view footer = in.Rest();
    if (footer.size() >= 2 && footer.front() == '\n') {
      footer.remove_prefix(1);
      footer = footer.substr(0, footer.find('\n'));
      if (!footer.empty()) {
        zone.footer_ = ParsePosixTz(footer);
        if (!zone.footer_) throw std::runtime_error("regra de zona horária inválida");
      }
    }
  }
  return zone;
}

TzZone TzZone::Load(std::string_view name) {
  // Zone names come from our own table; still, never let one climb out of the zone folder.
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) {
    throw std::runtime_error("nome de zona horária inválido");
  }
  const char* dir = std::getenv("TZDIR");
  const std::string path =
      std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + std::string(name);
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("zona horária " + std::string(name) + " não encontrada");
  const std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return FromTzif(data);
}

int32_t TzZone::OffsetAt(int64_t unix_seconds) const {
  if (transitions_.empty() || unix_seconds < transitions_.front()) {
    if (transitions_.empty() && footer_) return footer_->OffsetAt(unix_seconds);
    return type_offsets_.front();
  }
  if (unix_seconds >= transitions_.back() && footer_) return footer_->OffsetAt(unix_seconds);
  const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), unix_seconds);
  return type_offsets_[transition_types_[static_cast<size_t>(after - transitions_.begin()) - 1]];
}

}  // namespace fiscal
