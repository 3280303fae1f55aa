// Reads regional settings through a private locale object, never the global C locale.
#include "platform/regional.h"

#include <langinfo.h>
#include <locale.h>

#include <memory>

namespace platform {
namespace {

struct LocaleDeleter {
  void operator()(locale_t l) const { freelocale(l); }
};
using LocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

std::string Info(nl_item item, locale_t loc) { return nl_langinfo_l(item, loc); }

Regional Read(locale_t loc) {
  Regional r;
  const std::string radix = Info(RADIXCHAR, loc);
  const std::string thousands = Info(THOUSEP, loc);
  if (radix.size() == 1) r.decimal_separator = radix[0];
  r.thousands_separator = thousands.size() == 1        ? thousands[0]
                          : r.decimal_separator == ',' ? '.'
                                                       : ',';
  r.short_date_format = Info(D_FMT, loc);
  r.long_time_format = Info(T_FMT, loc);
  constexpr std::array<nl_item, 12> kMonths{MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                            MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  for (size_t i = 0; i < kMonths.size(); ++i) r.month_names[i] = Info(kMonths[i], loc);
  return r;
}

Regional ReadOrDefault(locale_t raw) {
  LocalePtr loc{raw};
  if (!loc) loc.reset(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr)));
  return Read(loc.get());
}

std::string Format(const std::string& format, const std::tm& t) {
  char buffer[128];
  const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &t);
  return std::string(buffer, n);
}

}  // namespace

Regional Regional::FromEnvironment() {
  return ReadOrDefault(newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr)));
}

Regional Regional::FromLocale(const std::string& name) {
  return ReadOrDefault(newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr)));
}

const Regional& Regional::Current() {
  static const Regional current = FromEnvironment();  // thread-safe once-only initialisation
  return current;
}

std::string Regional::ShortDate(const std::tm& t) const { return Format(short_date_format, t); }
std::string Regional::LongTime(const std::tm& t) const { return Format(long_time_format, t); }

}  // namespace platform
