// Building the cancellation answer.
#include "nfce/cancellation_answer.h"

#include <array>
#include <cctype>
#include <ctime>
#include <utility>

#include "json/json.h"
#include "nfce/emission_answers.h"

namespace nfce {
namespace {

bool Registered(int cStat) { return cStat == 135 || cStat == 136 || cStat == 155; }

bool Digits(const std::string& text, size_t at, size_t count) {
  for (size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

int Number(const std::string& text, size_t at, size_t count) {
  return std::stoi(text.substr(at, count));
}

}  // namespace

std::string DataHoraRegional(const std::string& xml_date_time, const platform::Regional& regional) {
  // AAAA-MM-DDThh:mm:ss, then the offset (or fractions) the text may carry
  const std::string& t = xml_date_time;
  const bool shaped = t.size() >= 19 && Digits(t, 0, 4) && t[4] == '-' && Digits(t, 5, 2) &&
                      t[7] == '-' && Digits(t, 8, 2) && t[10] == 'T' && Digits(t, 11, 2) &&
                      t[13] == ':' && Digits(t, 14, 2) && t[16] == ':' && Digits(t, 17, 2);
  if (!shaped) return xml_date_time;
  std::tm tm{};
  tm.tm_year = Number(t, 0, 4) - 1900;
  tm.tm_mon = Number(t, 5, 2) - 1;
  tm.tm_mday = Number(t, 8, 2);
  tm.tm_hour = Number(t, 11, 2);
  tm.tm_min = Number(t, 14, 2);
  tm.tm_sec = Number(t, 17, 2);
  std::tm normalised = tm;
  timegm(&normalised);  // weekday and day of the year, for formats that name them
  tm.tm_wday = normalised.tm_wday;
  tm.tm_yday = normalised.tm_yday;
  const std::string date = regional.ShortDate(tm);
  if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0) return date;
  return date + " " + regional.LongTime(tm);
}

std::string CancellationAnswer(const fiscal::EventResult& e, const std::string& procEventoNFe,
                               const platform::Regional& regional) {
  const std::string escaped_xml = Registered(e.cStat) ? EscaparJson(procEventoNFe) : "";
  const std::array<std::pair<const char*, std::string>, 14> members{{
      {"Id", json::EscapeString(e.Id)},
      {"verAplic", json::EscapeString(e.verAplic)},
      {"cOrgao", json::EscapeString(e.cOrgao)},
      {"cStat", std::to_string(e.cStat)},
      {"xMotivo", json::EscapeString(e.xMotivo)},
      {"chNFe", json::EscapeString(e.chNFe)},
      {"tpEvento", json::EscapeString(e.tpEvento)},
      {"xEvento", json::EscapeString(e.xEvento)},
      {"nSeqEvento", json::EscapeString(e.nSeqEvento)},
      {"CNPJDest", json::EscapeString(e.CNPJDest)},
      {"emailDest", json::EscapeString(e.emailDest)},
      {"dhRegEvento", json::EscapeString(DataHoraRegional(e.dhRegEvento, regional))},
      {"Protocolo", json::EscapeString(e.nProt)},
      {"xmlEvento", escaped_xml},
  }};
  std::string text = "{\r\n";
  for (size_t i = 0; i < members.size(); ++i) {
    text += "\"" + std::string(members[i].first) + "\":\"" + members[i].second + "\"";
    text += i + 1 < members.size() ? ",\r\n" : "\r\n";
  }
  return text + "}\r\n";
}

}  // namespace nfce
