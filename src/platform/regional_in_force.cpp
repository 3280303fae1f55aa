// Which environment variable decides each category, and whether its locale exists.
#include "platform/regional_in_force.h"

#include <locale.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/free_with.h"
#include "platform/user_error.h"

namespace platform {
namespace {

using LocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, FreeWith<freelocale>>;

struct Named {
  std::string variable;  // empty when nothing names the category
  std::string value;
};

// The C library's order: LC_ALL, then the category's own variable, then LANG; empty values
// count as unset.
Named Deciding(const char* category_variable) {
  for (const char* variable : {"LC_ALL", category_variable, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return {variable, value};
  }
  return {};
}

void RequireInstalled(const Named& named) {
  if (named.variable.empty()) return;
  const LocalePtr locale{
      newlocale(LC_ALL_MASK, named.value.c_str(), static_cast<locale_t>(nullptr))};
  if (locale) return;
  throw UserError(named.variable + ": the regional settings \"" + named.value +
                  "\" are not installed on this machine; generate them (add them to "
                  "/etc/locale.gen and run locale-gen) or name installed ones (locale -a)");
}

}  // namespace

RegionalInForce CheckedRegionalSettings() {
  const Named numeric = Deciding("LC_NUMERIC");
  const Named time = Deciding("LC_TIME");
  RequireInstalled(numeric);
  RequireInstalled(time);
  RegionalInForce in_force{numeric.variable.empty() ? "C" : numeric.value,
                           Regional::FromEnvironment()};
  const std::string time_name = time.variable.empty() ? "C" : time.value;
  if (time_name != in_force.name) in_force.name += " (dates: " + time_name + ")";
  return in_force;
}

std::string DescribeRegionalSettings(const RegionalInForce& regional) {
  std::tm last_day{};
  last_day.tm_year = 2026 - 1900;
  last_day.tm_mon = 11;
  last_day.tm_mday = 31;
  return "Regional settings " + regional.name + ": decimal separator \"" +
         std::string(1, regional.settings.decimal_separator) + "\", 31 December 2026 written " +
         regional.settings.ShortDate(last_day);
}

}  // namespace platform
