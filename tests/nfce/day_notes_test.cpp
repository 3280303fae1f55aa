// The day's notes from the save folders as the service writes them: each note's own files say
// what it is and where it stands, the state file what they cannot.
#include "nfce/day_notes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fiscal/webservice/webservice_save_folder.h"
#include "platform/clock.h"
#include "test_support/kept_note_xml.h"
#include "test_support/temp_dir.h"

namespace nfce {
namespace {

using test_support::ProcText;

std::string Key(int number, std::string_view yymm = "2612", std::string_view model = "65") {
  std::string digits = std::to_string(number);
  digits.insert(0, 9 - digits.size(), '0');
  return "43" + std::string(yymm) + "11222333000181" + std::string(model) + "001" + digits + "1" +
         digits.substr(1) + "0";
}

std::string Note(const std::string& chave, const std::string& dhEmi, const std::string& vNF,
                 const std::vector<std::string>& kinds) {
  return test_support::NfeText(
      {.chave = chave, .nNF = chave.substr(25, 9), .dhEmi = dhEmi, .vNF = vNF, .tPag = kinds});
}

TEST(DayNotes, ListsTheDaysNotesNewestFirstWithTheirStatesAndTotals) {
  test_support::TempDir home;
  platform::SystemClock clock;
  const auto first = home.path() / "nfce";
  const auto second = home.path() / "velmora";
  const fiscal::SaveFolder a(first, clock);
  const fiscal::SaveFolder b(second, clock);
  const std::string day = "2026-12-14";
  const auto at = [&](const char* time) { return day + "T" + time + "-03:00"; };

  // Authorized, late: the nfeProc settles it, with no state file.
  const std::string late = Key(101);
  a.KeepNew(late, "-nfe.xml", Note(late, at("09:00:00"), "1234.5", {"01", "03", "01"}));
  a.Replace(late + "-procNFe.xml",
            ProcText(late, Note(late, at("09:00:00"), "1234.5", {"01", "03", "01"}), 150));
  // Cancelled after authorization.
  const std::string cancelled = Key(102);
  a.Replace(cancelled + "-procNFe.xml",
            ProcText(cancelled, Note(cancelled, at("10:00:00"), "20.00", {"17"}), 100));
  a.KeepNew(cancelled + "-110111-01", "-procEventoNFe.xml", "<procEventoNFe/>");
  // Rejected: the signed note and the state the service wrote of the authority's answer.
  const std::string rejected = Key(103);
  a.KeepNew(rejected, "-nfe.xml", Note(rejected, at("11:00:00"), "5.00", {"04"}));
  WriteNoteStateFile(a, {.chave = rejected,
                         .status = NoteStatus::kRejected,
                         .cStat = 539,
                         .xMotivo = "Duplicidade de NF-e \"<b>\""});
  // Kept in both folders: listed once.
  const std::string both = Key(104);
  for (const auto* folder : {&a, &b}) {
    folder->Replace(both + "-procNFe.xml",
                    ProcText(both, Note(both, at("08:00:00"), "3.10", {"01"}), 100));
  }
  // Only in the second folder, only signed.
  const std::string issued = Key(105);
  b.KeepNew(issued, "-nfe.xml", Note(issued, at("12:00:00"), "0.99", {"01"}));
  // Not listed: another day of the month, another month, another model, a file that is not XML.
  const std::string yesterday = Key(106);
  a.Replace(yesterday + "-procNFe.xml",
            ProcText(yesterday, Note(yesterday, "2026-12-13T23:59:59-03:00", "1.00", {"01"}), 100));
  const std::string november = Key(107, "2611");
  a.KeepNew(november, "-nfe.xml", Note(november, at("12:30:00"), "1.00", {"01"}));
  const std::string nfe55 = Key(108, "2612", "55");
  a.KeepNew(nfe55, "-nfe.xml", Note(nfe55, at("12:40:00"), "1.00", {"01"}));
  a.Replace(Key(109) + "-procNFe.xml", "cortado no meio <nfeProc");

  const std::vector<DayNote> notes = NotesOfDay({first, second}, day);
  std::vector<std::string> keys;
  for (const DayNote& note : notes) keys.push_back(note.chave);
  EXPECT_EQ(keys, (std::vector<std::string>{issued, rejected, cancelled, late, both}));
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[3].nNF, "000000101");
  EXPECT_EQ(notes[3].serie, "1");
  EXPECT_EQ(notes[3].tPag, (std::vector<std::string>{"01", "03"}));
  EXPECT_EQ(notes[3].state.status, NoteStatus::kAuthorizedLate);
  EXPECT_EQ(notes[2].state.status, NoteStatus::kCancelled);
  EXPECT_EQ(notes[1].state.status, NoteStatus::kRejected);
  EXPECT_EQ(notes[0].state.status, NoteStatus::kIssued);

  const std::string json = DayNotesJson(day, notes);
  EXPECT_NE(
      json.find(R"("estado":"rejected","cStat":539,"xMotivo":"Duplicidade de NF-e \"<b>\""})"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("totais":[{"estado":"authorized","notas":1,"vNF":"3.10"},)"
                      R"({"estado":"authorized_late","notas":1,"vNF":"1234.50"},)"
                      R"({"estado":"issued","notas":1,"vNF":"0.99"},)"
                      R"({"estado":"rejected","notas":1,"vNF":"5.00"},)"
                      R"({"estado":"cancelled","notas":1,"vNF":"20.00"}]})"),
            std::string::npos)
      << json;
  EXPECT_TRUE(NotesOfDay({first}, "2026-12-15").empty());
  EXPECT_TRUE(NotesOfDay({first}, "14/12/2026").empty());
}

TEST(DayNotes, AReaderKeptAcrossRequestsSeesEveryChangeToTheFolder) {
  test_support::TempDir home;
  platform::SystemClock clock;
  const auto path = home.path() / "nfce";
  const fiscal::SaveFolder folder(path, clock);
  const std::string day = "2026-12-14";
  const std::string dhEmi = day + "T10:00:00-03:00";
  MonthNotesReader reader;
  const auto listed = [&] {
    std::vector<std::pair<std::string, NoteStatus>> states;
    for (const DayNote& note : NotesOfDay(reader, {path}, day)) {
      states.emplace_back(note.chave, note.state.status);
    }
    return states;
  };
  using Listed = std::vector<std::pair<std::string, NoteStatus>>;

  const std::string a = Key(201);
  const std::string b = Key(202);
  folder.KeepNew(a, "-nfe.xml", Note(a, dhEmi, "10.00", {"01"}));
  WriteNoteStateFile(folder, {.chave = a, .status = NoteStatus::kContingencyPending});
  EXPECT_EQ(listed(), (Listed{{a, NoteStatus::kContingencyPending}}));

  // Another process writes a note in place, cut short first: passed over, then listed whole.
  const auto b_file = path / (b + "-20261214100500-nfe.xml");
  const std::string b_note = Note(b, dhEmi, "2.00", {"01"});
  std::ofstream(b_file) << b_note.substr(0, 100);
  EXPECT_EQ(listed(), (Listed{{a, NoteStatus::kContingencyPending}}));
  std::ofstream(b_file) << b_note;
  EXPECT_EQ(listed(), (Listed{{b, NoteStatus::kIssued}, {a, NoteStatus::kContingencyPending}}));

  // The state file replaced, then the record kept, then the note cancelled.
  WriteNoteStateFile(folder, {.chave = b, .status = NoteStatus::kRejected, .cStat = 778});
  EXPECT_EQ(listed(), (Listed{{b, NoteStatus::kRejected}, {a, NoteStatus::kContingencyPending}}));
  folder.Replace(a + "-procNFe.xml", ProcText(a, Note(a, dhEmi, "10.00", {"01"}), 150));
  EXPECT_EQ(listed(), (Listed{{b, NoteStatus::kRejected}, {a, NoteStatus::kAuthorizedLate}}));
  folder.KeepNew(a + "-110111-01", "-procEventoNFe.xml", "<procEventoNFe/>");
  EXPECT_EQ(listed(), (Listed{{b, NoteStatus::kRejected}, {a, NoteStatus::kCancelled}}));

  // A note removed from the folder is no longer listed.
  std::filesystem::remove(b_file);
  EXPECT_EQ(listed(), (Listed{{a, NoteStatus::kCancelled}}));
}

}  // namespace
}  // namespace nfce
