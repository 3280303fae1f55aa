// The numbers skipped in each issuer's series, read from the save folders, and the ranges
// already voided at the authority. A skipped number must be voided by the 10th of the
// following month; the operator's page lists them with that deadline.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/document/nfe_settings.h"
#include "nfce/voided_ranges.h"

namespace nfce {

// One issuer's series in one month, as the kept notes' keys tell it.
struct SeriesMonth {
  std::string cnpj;
  std::string cUF;
  int serie = 0;
  std::string month;  // "2026-12"
  long long lowest = 0, highest = 0;
  std::set<long long> used;      // every number of a kept note, whatever its state
  std::filesystem::path folder;  // the first save folder that holds its notes
};

struct NumberingGap {
  std::string cnpj, cUF;
  int serie = 0;
  std::string month;  // "2026-12"
  long long first = 0, last = 0;
  std::string deadline;  // the 10th of the following month, "2027-01-10"
  std::filesystem::path folder;
};

// The NFC-e series of `months` ("2026-12") in the folders, by issuer, series and month; a key
// kept in more than one folder counts once, and one of `passed_over` (KeysOfOtherEnvironment:
// the names do not say a note's environment) not at all.
std::vector<SeriesMonth> SeriesOfMonths(const std::vector<std::filesystem::path>& folders,
                                        const std::vector<std::string>& months,
                                        const std::set<std::string>& passed_over);

// A kept NFC-e by its key and the folder that holds it.
struct KeptKey {
  std::filesystem::path folder;
  std::string chave;
  long long nNF = 0;
};
// The kept NFC-e of the issuer and series numbered from `first` to `last`, whatever their month
// (a number may have more than one key: issued online, then offline), but those of
// `passed_over`.
std::vector<KeptKey> KeysOfNumbers(const std::vector<std::filesystem::path>& folders,
                                   std::string_view cnpj, int serie, long long first,
                                   long long last, const std::set<std::string>& passed_over);

// The voided ranges whose records are kept in the folders under the range's Id, each range once
// whatever the folder or stamp, by issuer, series, year and first number; only those voided in
// `ambiente`: the Id does not say the environment, and a range voided in trials leaves the same
// real numbers still to void.
std::vector<VoidedRange> VoidedRanges(const std::vector<std::filesystem::path>& folders,
                                      fiscal::TaxEnvironment ambiente);

// The numbers between the lowest and the highest of each series and month that no kept note
// uses and no voided range of the same issuer, series and year covers, as ranges.
std::vector<NumberingGap> GapsOf(const std::vector<SeriesMonth>& series,
                                 const std::vector<VoidedRange>& voided);

// "2026-12-14" -> {"2026-12", "2026-11"}: this month and the one before.
std::vector<std::string> ThisMonthAndLast(std::string_view day);

// {"lacunas":[{"cnpj","serie","mes","inicio","fim","prazo"}...],
//  "inutilizadas":[{"cnpj","serie","ano","inicio","fim","nProt","dhRecbto"}...]}
std::string NumberingGapsJson(const std::vector<NumberingGap>& gaps,
                              const std::vector<VoidedRange>& voided);

}  // namespace nfce
