// The accountant's zip. The summary is made first from what the notes' files say (the reader
// remembers it), then every file is copied into the archive as it is kept.
#include "nfce/month_archive.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "fiscal/document/tax_environment.h"
#include "fiscal/receipt/danfe_nfce.h"
#include "nfce/voided_ranges.h"

namespace nfce {
namespace {

// The ranges the authority registered in the month and environment, in the order it did: those
// whose records hold the request the summary shows, a file kept in two folders once.
std::vector<VoidedRange> VoidedRangesOf(const std::vector<std::filesystem::path>& folders,
                                        std::string_view month, fiscal::TaxEnvironment ambiente) {
  std::vector<VoidedRange> ranges;
  std::set<std::string> seen;
  for (VoidedRange& range : KeptVoidedRanges(folders)) {
    if (!range.request || !range.dhRecbto.starts_with(month)) continue;
    if (!fiscal::IsOfEnvironment(range.tpAmb, ambiente)) continue;
    if (seen.insert(range.file.filename().string()).second) ranges.push_back(std::move(range));
  }
  std::ranges::sort(ranges, {}, &VoidedRange::dhRecbto);
  return ranges;
}

std::string StateText(NoteStatus status) {
  switch (status) {
    case NoteStatus::kAuthorizedLate:
      return "Autorizada fora de prazo";
    case NoteStatus::kCancelled:
      return "Cancelada";
    default:
      return "Autorizada";
  }
}

// A number as written ("000123" or "123") for ordering: shorter first, then by its digits.
std::pair<size_t, std::string_view> NumberOrder(std::string_view number) {
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  return {number.size(), number};
}

// Fields are numbers, dates and fixed texts; a value from a file that would break the line or
// the columns is quoted.
std::string Field(const std::string& value) {
  if (value.find_first_of(";\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

void AddLine(std::string& csv, std::initializer_list<std::string> fields) {
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) csv += ';';
    first = false;
    csv += Field(field);
  }
  csv += "\r\n";
}

}  // namespace

size_t WriteMonthArchive(MonthNotesReader& reader,
                         const std::vector<std::filesystem::path>& folders, std::string_view month,
                         fiscal::TaxEnvironment ambiente, platform::ZipWriter& zip) {
  std::vector<MonthNote> notes = reader.Read(folders, KeyYearMonth(month));
  std::erase_if(notes, [ambiente](const MonthNote& note) {
    return note.proc.empty() || !fiscal::IsOfEnvironment(note.summary.tpAmb, ambiente);
  });
  std::ranges::sort(notes, [](const MonthNote& a, const MonthNote& b) {
    const auto& x = a.summary;
    const auto& y = b.summary;
    return std::pair(NumberOrder(x.serie), NumberOrder(x.nNF)) <
           std::pair(NumberOrder(y.serie), NumberOrder(y.nNF));
  });
  const std::vector<VoidedRange> ranges = VoidedRangesOf(folders, month, ambiente);

  std::string csv = "\xEF\xBB\xBF";
  csv += kMonthSummaryHeader;
  csv += "\r\n";
  for (const MonthNote& note : notes) {
    const NoteSummary& s = note.summary;
    AddLine(csv, {s.chave, s.nNF, s.serie, fiscal::DanfeDateTime(s.dhEmi),
                  fiscal::DanfeMoney(s.vNF), StateText(s.state.status)});
  }
  for (const VoidedRange& range : ranges) {
    const VoidedRange::Request& asked = *range.request;
    AddLine(csv, {asked.Id, asked.nNFIni + " a " + asked.nNFFin, asked.serie,
                  fiscal::DanfeDateTime(range.dhRecbto), "", "Inutilizada"});
  }
  const std::string name(month);
  zip.AddText("resumo-" + name + ".csv", csv, std::time(nullptr));
  for (const MonthNote& note : notes) {
    zip.AddFile("notas/" + note.proc.filename().string(), note.proc);
    for (const auto& event : note.events) {
      zip.AddFile("eventos/" + event.filename().string(), event);
    }
  }
  for (const VoidedRange& range : ranges) {
    zip.AddFile("inutilizacoes/" + range.file.filename().string(), range.file);
  }
  return notes.size();
}

}  // namespace nfce
