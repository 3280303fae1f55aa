// The note's state: its file reads back as written, and the note's own files settle what the
// state file cannot know yet (a record written later, a cancellation).
#include "nfce/note_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/clock.h"
#include "test_support/certificate_fixture.h"

namespace nfce {
namespace {

const std::string kChave = "35260711222333000181650010000012341839204612";

void Write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string Proc(int cStat) {
  return "<nfeProc><NFe/><protNFe versao=\"4.00\"><infProt><chNFe>" + kChave +
         "</chNFe><nProt>135260000000007</nProt><cStat>" + std::to_string(cStat) +
         "</cStat><xMotivo>Autorizado</xMotivo></infProt></protNFe></nfeProc>";
}

TEST(NoteState, EveryStatusReadsBackAsWritten) {
  for (NoteStatus status :
       {NoteStatus::kIssued, NoteStatus::kSentWithoutAnswer, NoteStatus::kContingencyPending,
        NoteStatus::kAuthorized, NoteStatus::kAuthorizedLate, NoteStatus::kRejected,
        NoteStatus::kCancelled}) {
    const NoteState state{.chave = kChave,
                          .status = status,
                          .record_missing = status == NoteStatus::kAuthorized,
                          .cStat = 539,
                          .xMotivo = "Rejeição: \"Duplicidade\"\n",
                          .nProt = "135260000000001",
                          .updated = "2026-12-14T19:45:00Z"};
    EXPECT_EQ(NoteStateFromJson(NoteStateJson(state)), state) << NoteStateJson(state);
  }
  EXPECT_EQ(NoteStateFromJson("{\"chave\":\"1\",\"status\":\"lost\",\"record\":\"kept\"}"),
            std::nullopt);
  EXPECT_EQ(NoteStateFromJson("not json"), std::nullopt);
}

TEST(NoteState, TheNotesFilesSettleWhatTheStateFileCannotKnow) {
  const auto folder = fiscal::testing::MakeTempFolder("note-state");
  const platform::FixedClock clock(std::chrono::system_clock::now());
  const fiscal::SaveFolder save(folder, clock);
  // Nothing but the note: issued.
  EXPECT_EQ(CurrentNoteState(folder, kChave).status, NoteStatus::kIssued);
  // The record could not be written: the state file says so.
  WriteNoteStateFile(
      save,
      {.chave = kChave, .status = NoteStatus::kAuthorized, .record_missing = true, .cStat = 100});
  EXPECT_TRUE(CurrentNoteState(folder, kChave).record_missing);
  // Once the nfeProc is there, it is the record, whatever the state file says.
  Write(folder / (kChave + "-procNFe.xml"), Proc(150));
  const NoteState late = CurrentNoteState(folder, kChave);
  EXPECT_EQ(late.status, NoteStatus::kAuthorizedLate);
  EXPECT_FALSE(late.record_missing);
  EXPECT_EQ(late.cStat, 150);
  EXPECT_EQ(late.nProt, "135260000000007");
  // A kept cancellation makes it cancelled.
  Write(folder / (kChave + "-110111-01-20261214194500-procEventoNFe.xml"), "<procEventoNFe/>");
  EXPECT_EQ(CurrentNoteState(folder, kChave).status, NoteStatus::kCancelled);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace nfce
