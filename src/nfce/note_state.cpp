// The note's state file, and the state read back from the note's files.
#include "nfce/note_state.h"

#include <array>
#include <chrono>
#include <cstdlib>

#include "fiscal/webservice/webservice_save_folder.h"
#include "fiscal/xml/cancel_event.h"
#include "json/json.h"
#include "platform/utc_stamp.h"

namespace nfce {
namespace {

struct StatusName {
  NoteStatus status;
  std::string_view name;
};
constexpr std::array kStatusNames{
    StatusName{NoteStatus::kIssued, "issued"},
    StatusName{NoteStatus::kSentWithoutAnswer, "sent_without_answer"},
    StatusName{NoteStatus::kContingencyPending, "contingency_pending"},
    StatusName{NoteStatus::kAuthorized, "authorized"},
    StatusName{NoteStatus::kAuthorizedLate, "authorized_late"},
    StatusName{NoteStatus::kRejected, "rejected"},
    StatusName{NoteStatus::kCancelled, "cancelled"},
};

std::string Between(const std::string& text, std::string_view open, std::string_view close,
                    size_t from) {
  const size_t start = text.find(open, from);
  if (start == std::string::npos) return {};
  const size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return {};
  return text.substr(start + open.size(), end - start - open.size());
}

bool AnyFile(const std::filesystem::path& folder, const std::string& prefix,
             std::string_view suffix) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

std::string_view NoteStatusName(NoteStatus status) {
  for (const auto& entry : kStatusNames) {
    if (entry.status == status) return entry.name;
  }
  return "issued";
}

std::optional<NoteStatus> NoteStatusNamed(std::string_view name) {
  for (const auto& entry : kStatusNames) {
    if (entry.name == name) return entry.status;
  }
  return std::nullopt;
}

std::string NoteStateFileName(std::string_view chave) {
  return std::string(chave) + std::string(kNoteStateSuffix);
}

std::string NoteStateJson(const NoteState& state) {
  return "{\"chave\":\"" + json::EscapeString(state.chave) + "\",\"status\":\"" +
         std::string(NoteStatusName(state.status)) + "\",\"record\":\"" +
         (state.record_missing ? "missing" : "kept") +
         "\",\"cStat\":" + std::to_string(state.cStat) + ",\"xMotivo\":\"" +
         json::EscapeString(state.xMotivo) + "\",\"nProt\":\"" + json::EscapeString(state.nProt) +
         "\",\"updated\":\"" + json::EscapeString(state.updated) + "\"}\n";
}

std::optional<NoteState> NoteStateFromJson(std::string_view text) {
  const auto root = json::ParseJSONValue(text);
  if (!root || root->kind() != json::Kind::Object) return std::nullopt;
  NoteState state;
  std::string status, record;
  if (!json::TryGetValue(*root, "chave", state.chave) ||
      !json::TryGetValue(*root, "status", status) || !json::TryGetValue(*root, "record", record)) {
    return std::nullopt;
  }
  const auto named = NoteStatusNamed(status);
  if (!named || (record != "missing" && record != "kept")) return std::nullopt;
  state.status = *named;
  state.record_missing = record == "missing";
  int32_t cStat = 0;
  json::TryGetValue(*root, "cStat", cStat);
  state.cStat = cStat;
  json::TryGetValue(*root, "xMotivo", state.xMotivo);
  json::TryGetValue(*root, "nProt", state.nProt);
  json::TryGetValue(*root, "updated", state.updated);
  return state;
}

std::optional<NoteState> ReadNoteStateFile(const std::filesystem::path& folder,
                                           std::string_view chave) {
  const auto file = folder / NoteStateFileName(chave);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto state = NoteStateFromJson(fiscal::ReadKeptFile(file));
  if (state && state->chave != chave) return std::nullopt;
  return state;
}

void WriteNoteStateFile(const fiscal::SaveFolder& folder, NoteState state) {
  state.updated = platform::UtcStamp(std::chrono::system_clock::now());
  folder.Replace(NoteStateFileName(state.chave), NoteStateJson(state));
}

NoteState AuthorizedState(const std::string& chave, const std::string& nfe_proc,
                          bool record_missing) {
  // Read as text: a record that does not parse back still says the note was authorized, since
  // it exists only because the authority answered 100 or 150.
  const size_t prot = nfe_proc.find("<infProt");
  NoteState state;
  state.chave = chave;
  state.cStat = std::atoi(Between(nfe_proc, "<cStat>", "</cStat>", prot).c_str());
  state.status = state.cStat == 150 ? NoteStatus::kAuthorizedLate : NoteStatus::kAuthorized;
  state.record_missing = record_missing;
  state.xMotivo = Between(nfe_proc, "<xMotivo>", "</xMotivo>", prot);
  state.nProt = Between(nfe_proc, "<nProt>", "</nProt>", prot);
  return state;
}

NoteState NoteStateFromFiles(const std::filesystem::path& folder, std::string_view chave) {
  NoteState state;
  state.chave = chave;
  const auto proc = fiscal::ProcFile(folder, chave);
  std::error_code ec;
  if (std::filesystem::is_regular_file(proc, ec)) {
    state = AuthorizedState(std::string(chave), fiscal::ReadKeptFile(proc), false);
  }
  if (AnyFile(folder, fiscal::EventFilePrefix(chave, fiscal::kTpEventoCancelamento),
              fiscal::kProcEventoNFeSuffix)) {
    state.status = NoteStatus::kCancelled;
  }
  return state;
}

NoteState CurrentNoteState(const std::filesystem::path& folder, std::string_view chave) {
  return CurrentNoteState(NoteStateFromFiles(folder, chave), ReadNoteStateFile(folder, chave));
}

NoteState CurrentNoteState(NoteState from_files, const std::optional<NoteState>& kept) {
  if (!kept || from_files.status == NoteStatus::kCancelled) return from_files;
  // A kept nfeProc settles the record, whatever the state file said before it was written.
  if (from_files.status == NoteStatus::kAuthorized ||
      from_files.status == NoteStatus::kAuthorizedLate) {
    from_files.updated = kept->updated;
    return from_files;
  }
  return *kept;
}

}  // namespace nfce
