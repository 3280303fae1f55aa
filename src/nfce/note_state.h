// Where each NFC-e stands, kept as a small file beside the note in the save folder
// (`<key>-state.json`). The files of the note say most of it; the state file holds what they
// cannot (a record the disk did not take, an answer the authority gave on a query), so that a
// restart, a crash or a copied folder loses nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fiscal/webservice/webservice_save_folder.h"

namespace nfce {

enum class NoteStatus {
  kIssued,              // signed and kept; not known to be at the authority
  kSentWithoutAnswer,   // sent, and no answer came back
  kContingencyPending,  // issued offline, still to be sent
  kAuthorized,          // 100
  kAuthorizedLate,      // 150
  kRejected,            // the authority refused it (cStat and xMotivo say why)
  kCancelled,           // authorized, then cancelled
};

std::string_view NoteStatusName(NoteStatus status);
std::optional<NoteStatus> NoteStatusNamed(std::string_view name);

struct NoteState {
  std::string chave{};
  NoteStatus status = NoteStatus::kIssued;
  // Authorized, but the nfeProc (or an exchange) is not in the folder yet: the service has it
  // in memory or asks the authority for it, and writes it as soon as the folder takes it.
  bool record_missing = false;
  int cStat = 0;  // the authority's last word on the note, 0 when none
  std::string xMotivo{};
  std::string nProt{};
  std::string updated{};  // when the state was last written, UTC ("2026-12-14T19:45:00Z")

  bool operator==(const NoteState&) const = default;
};

// The state file is `<chave>-state.json`, one per note, replaced as the state changes.
inline constexpr std::string_view kNoteStateSuffix = "-state.json";
std::string NoteStateFileName(std::string_view chave);
// {"chave":...,"status":"authorized","record":"missing"|"kept","cStat":100,"xMotivo":...,
//  "nProt":...,"updated":...}
std::string NoteStateJson(const NoteState& state);
std::optional<NoteState> NoteStateFromJson(std::string_view text);

// The state file of the note, if there is one that reads.
std::optional<NoteState> ReadNoteStateFile(const std::filesystem::path& folder,
                                           std::string_view chave);
// Written atomically (and durably) in the folder; throws platform::UserError.
void WriteNoteStateFile(const fiscal::SaveFolder& folder, NoteState state);

// The state an authorized nfeProc gives its note: authorized, or late with 150, with the
// protocol's code, reason and number (none of them when the text holds no protocol).
NoteState AuthorizedState(const std::string& chave, const std::string& nfe_proc,
                          bool record_missing);

// The state from the note's files alone: a kept nfeProc is authorized (late by its cStat) and
// a kept cancellation makes it cancelled; otherwise it is issued.
NoteState NoteStateFromFiles(const std::filesystem::path& folder, std::string_view chave);
// The state as it stands: the files' where they know more (a record kept, a cancellation),
// the state file's otherwise.
NoteState CurrentNoteState(const std::filesystem::path& folder, std::string_view chave);
// The same, from the state the files give and the state file as already read.
NoteState CurrentNoteState(NoteState from_files, const std::optional<NoteState>& kept);

}  // namespace nfce
