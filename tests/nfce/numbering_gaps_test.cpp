// The gaps in each series read from the save folders' file names: what counts as used, what a
// voided range takes away, and which months and deadlines are listed.
#include "nfce/numbering_gaps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "nfce/month_notes.h"
#include "test_support/kept_note_xml.h"
#include "test_support/temp_dir.h"

namespace nfce {
namespace {

constexpr const char* kShop = "11222333000181";
constexpr const char* kOther = "99888777000166";

// A key of model 65 (its check digit is not looked at).
std::string Key(const std::string& cnpj, const std::string& yymm, int serie, long long nNF) {
  char tail[32];
  std::snprintf(tail, sizeof tail, "65%03d%09lld1%08d0", serie, nNF, 12345678);
  return "35" + yymm + cnpj + tail;
}

std::string Note(const std::string& cnpj, const std::string& yymm, int serie, long long nNF,
                 const std::string& kind = "-20261214101500-nfe.xml") {
  return Key(cnpj, yymm, serie, nNF) + kind;
}

// The record of a range the authority answered: voided with 102, or refused.
std::string Voided(const std::string& cnpj, const std::string& yy, int serie, long long first,
                   long long last, int cStat = 102) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "%03d%09lld%09lld", serie, first, last);
  return "35" + yy + cnpj + "65" + numbers + "-20261214120000-procInutNFe.xml|" +
         std::to_string(cStat);
}

// Empty files under the names, but a record's ("name|cStat", or "name|cStat|tpAmb") with the
// authority's answer.
void Write(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  for (const std::string& entry : names) {
    const size_t bar = entry.find('|');
    std::ofstream out(folder / entry.substr(0, bar));
    if (bar == std::string::npos) continue;
    const size_t second_bar = entry.find('|', bar + 1);
    const std::string tpAmb = second_bar == std::string::npos
                                  ? ""
                                  : "<tpAmb>" + entry.substr(second_bar + 1) + "</tpAmb>";
    out << "<ProcInutNFe><inutNFe><infInut><cStat>0</cStat></infInut></inutNFe>"
           "<retInutNFe><infInut>"
        << tpAmb << "<cStat>" << entry.substr(bar + 1, second_bar - bar - 1)
        << "</cStat><dhRecbto>2026-12-14T12:00:00-03:00</dhRecbto><nProt>135260000000001"
           "</nProt></infInut></retInutNFe></ProcInutNFe>";
  }
}

std::string Text(const NumberingGap& gap) {
  return gap.cnpj.substr(0, 2) + "/" + std::to_string(gap.serie) + "/" + gap.month + " " +
         std::to_string(gap.first) + "-" + std::to_string(gap.last) + " " + gap.deadline;
}

TEST(NumberingGaps, AreTheUnusedNumbersBetweenTheLowestAndHighestOfEachSeriesAndMonth) {
  const struct {
    const char* name;
    std::vector<std::string> first_folder, second_folder;
    std::vector<std::string> gaps;
  } cases[] = {
      {"none", {Note(kShop, "2612", 1, 1), Note(kShop, "2612", 1, 2)}, {}, {}},
      {"one number and a range",
       {Note(kShop, "2612", 1, 1), Note(kShop, "2612", 1, 3), Note(kShop, "2612", 1, 8)},
       {},
       {"11/1/2026-12 2-2 2027-01-10", "11/1/2026-12 4-7 2027-01-10"}},
      {"a note in any state uses its number: a record, a state file, an exchange",
       {Note(kShop, "2612", 1, 1), Note(kShop, "2612", 1, 2, "-procNFe.xml"),
        Note(kShop, "2612", 1, 3, "-state.json"),
        Note(kShop, "2612", 1, 4, "-NFeAutorizacao4-20261214101500-env.xml"),
        Note(kShop, "2612", 1, 6)},
       {},
       {"11/1/2026-12 5-5 2027-01-10"}},
      {"the folders together; a key in both counts once",
       {Note(kShop, "2612", 1, 1), Note(kShop, "2612", 1, 5)},
       {Note(kShop, "2612", 1, 3), Note(kShop, "2612", 1, 5)},
       {"11/1/2026-12 2-2 2027-01-10", "11/1/2026-12 4-4 2027-01-10"}},
      {"each series and issuer on its own, never across them",
       {Note(kShop, "2612", 1, 1), Note(kShop, "2612", 2, 5), Note(kShop, "2612", 2, 7),
        Note(kOther, "2612", 1, 3), Note(kOther, "2612", 1, 5)},
       {},
       {"11/2/2026-12 6-6 2027-01-10", "99/1/2026-12 4-4 2027-01-10"}},
      {"last month with its deadline, this month first; older months and other models left",
       {Note(kShop, "2611", 1, 1), Note(kShop, "2611", 1, 3), Note(kShop, "2612", 1, 4),
        Note(kShop, "2612", 1, 6), Note(kShop, "2610", 1, 1), Note(kShop, "2610", 1, 9),
        "3526121122233300018155001000000002112345678"
        "0-20261214101500-nfe.xml"},
       {},
       {"11/1/2026-12 5-5 2027-01-10", "11/1/2026-11 2-2 2026-12-10"}},
      {"voided ranges taken away, in either folder, of the same year only",
       {Note(kShop, "2612", 1, 1), Note(kShop, "2612", 1, 12), Voided(kShop, "26", 1, 3, 4),
        Voided(kShop, "25", 1, 6, 6)},
       {Voided(kShop, "26", 1, 8, 11), Voided(kOther, "26", 1, 2, 2)},
       {"11/1/2026-12 2-2 2027-01-10", "11/1/2026-12 5-7 2027-01-10"}},
      {"a refused voiding takes nothing away",
       {Note(kShop, "2612", 1, 1), Note(kShop, "2612", 1, 3), Voided(kShop, "26", 1, 2, 2, 241)},
       {},
       {"11/1/2026-12 2-2 2027-01-10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir first, second;
    Write(first.path(), c.first_folder);
    Write(second.path(), c.second_folder);
    const std::vector<std::filesystem::path> folders{first.path(), second.path()};
    const auto voided = VoidedRanges(folders, fiscal::TaxEnvironment::taProducao);
    const auto gaps = GapsOf(SeriesOfMonths(folders, ThisMonthAndLast("2026-12-14"), {}), voided);
    std::vector<std::string> texts;
    for (const auto& gap : gaps) texts.push_back(Text(gap));
    EXPECT_EQ(texts, c.gaps);
    // Kept beside the series' notes: the first folder that holds them.
    for (const auto& gap : gaps) {
      EXPECT_EQ(gap.cUF, "35");
      EXPECT_EQ(gap.folder, first.path());
    }
  }
}

TEST(NumberingGaps, VoidedRangesCountEachRegisteredRangeOnceByTheIdItsRecordIsNamedWith) {
  test_support::TempDir first, second;
  const std::string voided = Voided(kShop, "26", 1, 3, 4);
  std::string restamped = voided;
  restamped.replace(restamped.find("-20261214"), 9, "-20261215");
  Write(first.path(), {voided, restamped, Voided(kShop, "26", 1, 6, 6, 241),
                       "3526" + std::string(kShop) + "65001000000008-procInutNFe.xml|102"});
  Write(second.path(), {voided, Voided(kShop, "26", 1, 1, 1)});
  std::vector<std::string> listed;
  for (const VoidedRange& range :
       VoidedRanges({first.path(), second.path()}, fiscal::TaxEnvironment::taProducao)) {
    listed.push_back(range.cnpj + "/" + std::to_string(range.serie) + "/" +
                     std::to_string(range.ano) + " " + std::to_string(range.first) + "-" +
                     std::to_string(range.last) + " " + range.nProt + " " + range.dhRecbto);
  }
  // Kept in both folders, or twice under two stamps, a range is one; a refused voiding and a
  // record whose name is no range's Id are none.
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "11222333000181/1/26 1-1 135260000000001 2026-12-14T12:00:00-03:00",
                        "11222333000181/1/26 3-4 135260000000001 2026-12-14T12:00:00-03:00"}));
}

TEST(NumberingGaps, TheMonthBeforeJanuaryIsLastYearsDecemberAndTheJsonListsBoth) {
  EXPECT_EQ(ThisMonthAndLast("2027-01-05"), (std::vector<std::string>{"2027-01", "2026-12"}));
  const NumberingGap gap{.cnpj = kShop,
                         .cUF = "35",
                         .serie = 1,
                         .month = "2026-12",
                         .first = 2,
                         .last = 4,
                         .deadline = "2027-01-10",
                         .folder = {}};
  const VoidedRange voided{.cnpj = kShop,
                           .serie = 1,
                           .ano = 26,
                           .first = 7,
                           .last = 7,
                           .nProt = "135260000000001",
                           .dhRecbto = "2026-12-14T12:00:00-03:00",
                           .file = {}};
  EXPECT_EQ(NumberingGapsJson({gap}, {voided}),
            "{\"lacunas\":[{\"cnpj\":\"11222333000181\",\"serie\":1,\"mes\":\"2026-12\","
            "\"inicio\":2,\"fim\":4,\"prazo\":\"2027-01-10\"}],\"inutilizadas\":[{\"cnpj\":"
            "\"11222333000181\",\"serie\":1,\"ano\":2026,\"inicio\":7,\"fim\":7,\"nProt\":"
            "\"135260000000001\",\"dhRecbto\":\"2026-12-14T12:00:00-03:00\"}]}");
}

// A trial note's number is not a real one, and a range voided in trials leaves the same real
// numbers still to void, and the reverse: the key and the range's Id do not say the
// environment, the note and the record do. A note that cannot be read counts in either.
TEST(NumberingGaps, NotesAndRangesOfTheOtherEnvironmentLeaveTheGapOpen) {
  test_support::TempDir folder;
  Write(folder.path(), {Note(kShop, "2612", 1, 1), Note(kShop, "2612", 1, 5),
                        Voided(kShop, "26", 1, 2, 4) + "|2"});
  const std::string trial = Key(kShop, "2612", 1, 3);
  std::ofstream(folder.path() / (trial + "-20261214101500-nfe.xml"))
      << test_support::NfeText({.chave = trial, .nNF = "3", .tpAmb = "2"});
  const std::vector<std::filesystem::path> folders{folder.path()};
  const auto months = ThisMonthAndLast("2026-12-14");
  MonthNotesReader reader;
  const struct {
    fiscal::TaxEnvironment ambiente;
    std::vector<std::string> gaps;
    size_t voided;
  } cases[] = {
      {fiscal::TaxEnvironment::taProducao, {"11/1/2026-12 2-4 2027-01-10"}, 0},
      {fiscal::TaxEnvironment::taHomologacao, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ambiente));
    const auto ranges = VoidedRanges(folders, c.ambiente);
    const auto series = SeriesOfMonths(folders, months,
                                       KeysOfOtherEnvironment(reader, folders, months, c.ambiente));
    std::vector<std::string> texts;
    for (const auto& gap : GapsOf(series, ranges)) texts.push_back(Text(gap));
    EXPECT_EQ(texts, c.gaps);
    EXPECT_EQ(ranges.size(), c.voided);
  }
}

}  // namespace
}  // namespace nfce
