// The regional settings the service starts with: which variable decides, and a name that is
// not installed refusing the start rather than reading amounts as "C" would.
#include "platform/regional_in_force.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/user_error.h"

namespace platform {
namespace {

// Sets the locale variables for one case and puts the process's own back afterwards.
class LocaleEnvironment {
 public:
  explicit LocaleEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }
  ~LocaleEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LANG"};
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(CheckedRegionalSettings, NamesWhatDecidesAmountsAndDates) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string name;
    char decimal_separator;
  };
  const Case cases[] = {
      {{{"LANG", "pt_BR.UTF-8"}}, "pt_BR.UTF-8", ','},
      {{}, "C", '.'},
      // Empty values count as unset, as the unit's "LC_ALL=" relies on.
      {{{"LANG", "pt_BR.UTF-8"}, {"LC_ALL", ""}, {"LC_NUMERIC", ""}}, "pt_BR.UTF-8", ','},
      {{{"LANG", "pt_BR.UTF-8"}, {"LC_ALL", "C.UTF-8"}}, "C.UTF-8", '.'},
      {{{"LANG", "C.UTF-8"}, {"LC_NUMERIC", "pt_BR.UTF-8"}}, "pt_BR.UTF-8 (dates: C.UTF-8)", ','},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LocaleEnvironment environment(c.environment);
    const RegionalInForce regional = CheckedRegionalSettings();
    EXPECT_EQ(regional.name, c.name);
    EXPECT_EQ(regional.settings.decimal_separator, c.decimal_separator);
  }
}

TEST(CheckedRegionalSettings, RefusesNamesThatAreNotInstalled) {
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"LANG", "xx_YY.UTF-8"}}, "LANG: the regional settings \"xx_YY.UTF-8\""},
      {{{"LANG", "pt_BR.UTF-8"}, {"LC_NUMERIC", "xx_YY.UTF-8"}},
       "LC_NUMERIC: the regional settings \"xx_YY.UTF-8\""},
      {{{"LANG", "pt_BR.UTF-8"}, {"LC_TIME", "pt_BR.UTF8X"}},
       "LC_TIME: the regional settings \"pt_BR.UTF8X\""},
      {{{"LANG", "pt_BR.UTF-8"}, {"LC_ALL", "de_XX"}}, "LC_ALL: the regional settings \"de_XX\""},
  };
  for (const auto& [environment_values, start] : cases) {
    SCOPED_TRACE(start);
    const LocaleEnvironment environment(environment_values);
    try {
      CheckedRegionalSettings();
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(start + " are not installed on this machine", 0), 0u)
          << e.what();
    }
  }
}

TEST(DescribeRegionalSettings, ShowsTheSeparatorAndADate) {
  const LocaleEnvironment brazil(std::map<std::string, std::string>{{"LANG", "pt_BR.UTF-8"}});
  EXPECT_EQ(DescribeRegionalSettings(CheckedRegionalSettings()),
            "Regional settings pt_BR.UTF-8: decimal separator \",\", 31 December 2026 written "
            "31/12/2026");
  const LocaleEnvironment plain(std::map<std::string, std::string>{});
  EXPECT_EQ(DescribeRegionalSettings(CheckedRegionalSettings()),
            "Regional settings C: decimal separator \".\", 31 December 2026 written 12/31/26");
}

}  // namespace
}  // namespace platform
