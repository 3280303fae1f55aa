// The gaps in the numbering. Every kept file of a note starts with its access key, and the key
// holds the state, year and month, issuer, model, series and number: the folders' listings say
// all of it without opening a note.
#include "nfce/numbering_gaps.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>

#include "fiscal/document/tax_environment.h"
#include "json/json.h"
#include "nfce/month_notes.h"

namespace nfce {
namespace {

// An NFC-e key's fields, from a file name that starts with one ("<key>-...").
struct KeyFields {
  std::string cUF, yymm, cnpj;
  int serie = 0;
  long long nNF = 0;
};

bool IsKeyCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

bool AllDigits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<KeyFields> NfceKeyOfFileName(std::string_view name) {
  if (name.size() <= 44 || name[44] != '-') return std::nullopt;
  const std::string_view key = name.substr(0, 44);
  if (!std::ranges::all_of(key, IsKeyCharacter) || key.substr(20, 2) != "65" ||
      !AllDigits(key.substr(0, 6)) || !AllDigits(key.substr(22, 12))) {
    return std::nullopt;
  }
  return KeyFields{.cUF = std::string(key.substr(0, 2)),
                   .yymm = std::string(key.substr(2, 4)),
                   .cnpj = std::string(key.substr(6, 14)),
                   .serie = std::stoi(std::string(key.substr(22, 3))),
                   .nNF = std::stoll(std::string(key.substr(25, 9)))};
}

std::string NextMonthTenth(std::string_view month) {
  int year = std::stoi(std::string(month.substr(0, 4)));
  int number = std::stoi(std::string(month.substr(5, 2))) + 1;
  if (number > 12) {
    number = 1;
    ++year;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-10", year, number);
  return text;
}

template <typename Visit>
void ForEachNfceFile(const std::vector<std::filesystem::path>& folders, Visit visit) {
  for (const auto& folder : folders) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (const auto key = NfceKeyOfFileName(name)) visit(folder, name.substr(0, 44), *key);
    }
  }
}

}  // namespace

std::vector<std::string> ThisMonthAndLast(std::string_view day) {
  if (day.size() < 7) return {};
  int year = std::stoi(std::string(day.substr(0, 4)));
  int month = std::stoi(std::string(day.substr(5, 2)));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d", year, month);
  std::vector<std::string> months{text};
  if (--month == 0) {
    month = 12;
    --year;
  }
  std::snprintf(text, sizeof text, "%04d-%02d", year, month);
  months.emplace_back(text);
  return months;
}

std::vector<SeriesMonth> SeriesOfMonths(const std::vector<std::filesystem::path>& folders,
                                        const std::vector<std::string>& months,
                                        const std::set<std::string>& passed_over) {
  std::map<std::string, std::string> month_of;  // "2612" -> "2026-12"
  for (const std::string& month : months) {
    if (month.size() == 7) month_of[KeyYearMonth(month)] = month;
  }
  std::map<std::tuple<std::string, int, std::string>, SeriesMonth> found;
  ForEachNfceFile(folders, [&](const std::filesystem::path& folder, const std::string& chave,
                               const KeyFields& key) {
    const auto month = month_of.find(key.yymm);
    if (month == month_of.end() || passed_over.contains(chave)) return;
    auto [it, added] = found.try_emplace({key.cnpj, key.serie, month->second});
    SeriesMonth& series = it->second;
    if (added) {
      series = SeriesMonth{.cnpj = key.cnpj,
                           .cUF = key.cUF,
                           .serie = key.serie,
                           .month = month->second,
                           .lowest = key.nNF,
                           .highest = key.nNF,
                           .used = {},
                           .folder = folder};
    }
    series.lowest = std::min(series.lowest, key.nNF);
    series.highest = std::max(series.highest, key.nNF);
    series.used.insert(key.nNF);
  });
  std::vector<SeriesMonth> all;
  for (auto& [_, series] : found) all.push_back(std::move(series));
  return all;
}

std::vector<KeptKey> KeysOfNumbers(const std::vector<std::filesystem::path>& folders,
                                   std::string_view cnpj, int serie, long long first,
                                   long long last, const std::set<std::string>& passed_over) {
  std::set<std::string> seen;
  std::vector<KeptKey> keys;
  ForEachNfceFile(folders, [&](const std::filesystem::path& folder, const std::string& chave,
                               const KeyFields& key) {
    if (key.cnpj != cnpj || key.serie != serie || key.nNF < first || key.nNF > last) return;
    if (passed_over.contains(chave)) return;
    if (seen.insert(chave).second) keys.push_back({folder, chave, key.nNF});
  });
  return keys;
}

std::vector<VoidedRange> VoidedRanges(const std::vector<std::filesystem::path>& folders,
                                      fiscal::TaxEnvironment ambiente) {
  std::vector<VoidedRange> voided;
  std::set<std::string> seen;  // the Ids the records' names start with
  for (VoidedRange& range : KeptVoidedRanges(folders)) {
    if (!fiscal::IsOfEnvironment(range.tpAmb, ambiente)) continue;
    if (range.named && seen.insert(range.file.filename().string().substr(0, 41)).second) {
      voided.push_back(std::move(range));
    }
  }
  std::ranges::sort(voided, [](const VoidedRange& a, const VoidedRange& b) {
    return std::tie(a.cnpj, a.serie, a.ano, a.first) < std::tie(b.cnpj, b.serie, b.ano, b.first);
  });
  return voided;
}

std::vector<NumberingGap> GapsOf(const std::vector<SeriesMonth>& series,
                                 const std::vector<VoidedRange>& voided) {
  std::vector<NumberingGap> gaps;
  for (const SeriesMonth& s : series) {
    const int ano = std::stoi(s.month.substr(2, 2));
    auto add = [&](long long first, long long last) {
      gaps.push_back({.cnpj = s.cnpj,
                      .cUF = s.cUF,
                      .serie = s.serie,
                      .month = s.month,
                      .first = first,
                      .last = last,
                      .deadline = NextMonthTenth(s.month),
                      .folder = s.folder});
    };
    // Between each two numbers used one after the other, less what was voided (sorted).
    for (auto next = s.used.begin(); next != s.used.end(); ++next) {
      const auto previous = next == s.used.begin() ? s.used.end() : std::prev(next);
      if (previous == s.used.end() || *next - *previous < 2) continue;
      long long first = *previous + 1;
      const long long last = *next - 1;
      for (const VoidedRange& v : voided) {
        if (v.cnpj != s.cnpj || v.serie != s.serie || v.ano != ano || v.last < first ||
            v.first > last) {
          continue;
        }
        if (v.first > first) add(first, v.first - 1);
        first = std::max(first, v.last + 1);
      }
      if (first <= last) add(first, last);
    }
  }
  std::ranges::stable_sort(gaps, [](const NumberingGap& a, const NumberingGap& b) {
    return std::tie(b.month, a.cnpj, a.serie, a.first) <
           std::tie(a.month, b.cnpj, b.serie, b.first);
  });
  return gaps;
}

std::string NumberingGapsJson(const std::vector<NumberingGap>& gaps,
                              const std::vector<VoidedRange>& voided) {
  std::string out = "{\"lacunas\":[";
  for (const NumberingGap& gap : gaps) {
    if (&gap != gaps.data()) out += ',';
    out += "{\"cnpj\":\"" + json::EscapeString(gap.cnpj) +
           "\",\"serie\":" + std::to_string(gap.serie) + ",\"mes\":\"" +
           json::EscapeString(gap.month) + "\",\"inicio\":" + std::to_string(gap.first) +
           ",\"fim\":" + std::to_string(gap.last) + ",\"prazo\":\"" +
           json::EscapeString(gap.deadline) + "\"}";
  }
  out += "],\"inutilizadas\":[";
  for (const VoidedRange& range : voided) {
    if (&range != voided.data()) out += ',';
    out += "{\"cnpj\":\"" + json::EscapeString(range.cnpj) +
           "\",\"serie\":" + std::to_string(range.serie) +
           ",\"ano\":" + std::to_string(2000 + range.ano) +
           ",\"inicio\":" + std::to_string(range.first) + ",\"fim\":" + std::to_string(range.last) +
           ",\"nProt\":\"" + json::EscapeString(range.nProt) + "\",\"dhRecbto\":\"" +
           json::EscapeString(range.dhRecbto) + "\"}";
  }
  return out + "]}";
}

}  // namespace nfce
