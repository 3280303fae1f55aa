// The NFC-e of one month as the save folders hold them, for the operator's page and the
// accountant's download: what each note's XML says (number, series, time, total, payments),
// where it stands, and which of its files are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fiscal/document/nfe_settings.h"
#include "nfce/note_state.h"

namespace nfce {

struct NoteSummary {
  std::string chave, serie, nNF, dhEmi;
  std::string vNF;                // the note's total as the XML writes it ("1234.50")
  std::string tpAmb;              // "1" production, "2" homologation; empty when unread
  std::vector<std::string> tPag;  // payment kinds, in the note's order, each once
  NoteState state;
};

struct MonthNote {
  NoteSummary summary;
  std::filesystem::path proc;                 // the nfeProc; empty while there is none
  std::vector<std::filesystem::path> events;  // the note's procEventoNFe, oldest name first
};

// Reads a month's notes, remembering what each file said under the file's identity (device,
// inode, size, modification time): a request opens only the files written or replaced since
// the one before, whoever wrote them, while every request still lists the folders, so that
// a note kept meanwhile, by this process or another, is never missed. One reader serves the
// whole process; requests take turns on it.
class MonthNotesReader {
 public:
  // The NFC-e whose key says they were issued in `yymm` ("2612"), from the kept nfeProc or,
  // while there is none, the newest signed note of each key; only those whose dhEmi starts
  // with `issued_on` ("2026-12-14" for a day). A note kept in more than one folder is listed
  // once, from the first. Files that do not read are passed over. In no particular order.
  std::vector<MonthNote> Read(const std::vector<std::filesystem::path>& folders,
                              std::string_view yymm, std::string_view issued_on = {});

  // Hashes file names and keys, looked up by views of them.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  struct FileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified_ns = 0;
    bool operator==(const FileIdentity&) const = default;
  };

 private:
  struct NoteRead {
    FileIdentity identity;
    bool read = false;
    unsigned seen_in = 0;  // the last request that found the file
    bool readable = false;
    NoteSummary summary;  // its state: the nfeProc's, when the file is one
  };
  struct StateRead {
    FileIdentity identity;
    bool read = false;
    unsigned seen_in = 0;
    std::optional<NoteState> state;
  };
  // What was read in one folder for one month, by file name.
  struct MonthCache {
    std::unordered_map<std::string, NoteRead, NameHash, std::equal_to<>> notes;
    std::unordered_map<std::string, StateRead, NameHash, std::equal_to<>> states;
  };

  MonthCache& CacheOf(const std::filesystem::path& folder, std::string_view yymm);

  std::mutex mutex_;
  unsigned requests_ = 0;
  // The months read most recently first; a few are kept.
  std::list<std::pair<std::string, MonthCache>> months_;
};

// Whether `month` is written as "yyyy-mm".
bool IsMonth(std::string_view month);
// "2026-12" -> "2612", as the access key writes it.
std::string KeyYearMonth(std::string_view month);

// The keys of the notes kept for `months` ("2026-12") that were issued in the other environment
// than `ambiente`, as the reader read them: a trial note's number is not taken among the real
// ones (the key does not say the environment, the note does), nor a real one among trials.
std::set<std::string> KeysOfOtherEnvironment(MonthNotesReader& reader,
                                             const std::vector<std::filesystem::path>& folders,
                                             const std::vector<std::string>& months,
                                             fiscal::TaxEnvironment ambiente);

}  // namespace nfce
