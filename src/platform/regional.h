// Regional settings (decimal separator, date and time formats, month names) read once from
// the process locale; every later read is lock-free and never touches the C locale.
#pragma once

#include <array>
#include <ctime>
#include <string>

namespace platform {

struct Regional {
  char decimal_separator = '.';
  char thousands_separator = ',';
  std::string short_date_format = "%m/%d/%y";  // strftime form of the locale's short date
  std::string long_time_format = "%H:%M:%S";   // strftime form of the locale's long time
  std::array<std::string, 12> month_names;     // full names, January first

  // Reads the locale named by the environment (LANG, LC_ALL, LC_NUMERIC, LC_TIME).
  static Regional FromEnvironment();
  // Reads a named locale ("pt_BR.UTF-8"); falls back to "C" when it is not installed.
  static Regional FromLocale(const std::string& name);
  // The process-wide settings, read from the environment on first use.
  static const Regional& Current();

  std::string ShortDate(const std::tm& t) const;
  std::string LongTime(const std::tm& t) const;
};

}  // namespace platform
