// A month's notes. The access key names the year and month the note was issued in and its
// model, so only the keys of that month's NFC-e are looked at; one listing of each folder finds
// every file of theirs.
#include "nfce/month_notes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "fiscal/document/tax_environment.h"
#include "fiscal/webservice/note_loading.h"
#include "fiscal/webservice/webservice_save_folder.h"
#include "fiscal/xml/cancel_event.h"
#include "platform/free_with.h"

namespace nfce {
namespace {

constexpr size_t kKeyLength = 44;
// Months remembered, each in each folder: the current one and the one before in both save
// folders, and a few more looked back at.
constexpr size_t kMonthsKept = 8;

bool IsKeyCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// The key a kept file's name starts with ("<key>-..."), or empty.
std::string_view KeyOfFileName(std::string_view name) {
  if (name.size() <= kKeyLength || name[kKeyLength] != '-') return {};
  const std::string_view key = name.substr(0, kKeyLength);
  return std::ranges::all_of(key, IsKeyCharacter) ? key : std::string_view{};
}

// The names of a key's files in the folder.
struct KeyFiles {
  std::string proc;
  std::string newest_signed;
  std::string state;
  std::vector<std::string> events;
  bool cancelled = false;
};

using DirPtr = std::unique_ptr<DIR, platform::FreeWith<closedir>>;

using FilesByKey =
    std::unordered_map<std::string, KeyFiles, MonthNotesReader::NameHash, std::equal_to<>>;

// Read bare, without a path object per entry: the folder holds several files per note.
FilesByKey FilesOfMonth(DIR* dir, std::string_view yymm) {
  FilesByKey files;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    const std::string_view key = KeyOfFileName(name);
    // Positions 3-6 hold the year and month of issue, 21-22 the model.
    if (key.empty() || key.substr(2, 4) != yymm || key.substr(20, 2) != "65") continue;
    auto it = files.find(key);
    if (it == files.end()) it = files.emplace(std::string(key), KeyFiles{}).first;
    KeyFiles& note = it->second;
    if (name.ends_with(fiscal::kProcSuffix)) {
      note.proc = name;
    } else if (name.ends_with(fiscal::kNoteSuffix)) {
      if (name > note.newest_signed) note.newest_signed = name;
    } else if (name.ends_with(kNoteStateSuffix) &&
               name.size() == kKeyLength + kNoteStateSuffix.size()) {
      note.state = name;
    } else if (name.ends_with(fiscal::kProcEventoNFeSuffix)) {
      note.cancelled = note.cancelled || name.starts_with(fiscal::EventFilePrefix(
                                             key, fiscal::kTpEventoCancelamento));
      note.events.emplace_back(name);
    }
  }
  return files;
}

// The identity of a file in the folder open as `dir`, or nothing for a file that is not there.
std::optional<MonthNotesReader::FileIdentity> IdentityOf(int dir, const std::string& name) {
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return MonthNotesReader::FileIdentity{
      .device = static_cast<uint64_t>(info.st_dev),
      .inode = static_cast<uint64_t>(info.st_ino),
      .size = static_cast<uint64_t>(info.st_size),
      .modified_ns =
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The whole of a file in the folder open as `dir`; empty when it cannot be read.
std::string ReadAt(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[16384];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return n < 0 ? std::string() : text;
}

// What a note file says of the key's note; nothing for a file that does not read as one.
std::optional<NoteSummary> SummaryOf(const std::string& chave, const std::string& text,
                                     bool is_proc) {
  std::vector<fiscal::LoadedNote> loaded;
  try {
    loaded = fiscal::LoadNotes(text);
  } catch (const std::exception&) {
    return std::nullopt;  // a file cut short or not XML: nothing to list from it
  }
  const auto note = std::ranges::find(loaded, chave, &fiscal::LoadedNote::chave);
  if (note == loaded.end()) return std::nullopt;
  NoteSummary summary{
      .chave = chave,
      .serie = note->serie,
      .nNF = note->nNF,
      .dhEmi = note->dhEmi,
      .vNF = note->vNF,
      .tpAmb = note->tpAmb,
      .tPag = {},
      .state = is_proc ? AuthorizedState(chave, text, false) : NoteState{.chave = chave}};
  for (const std::string& kind : note->tPag) {
    if (std::ranges::find(summary.tPag, kind) == summary.tPag.end()) summary.tPag.push_back(kind);
  }
  return summary;
}

// The entry of `name` in `cache`, read again unless the file is the one read before, and
// marked as seen in this request. The identity is taken before the file is read: a file
// replaced in between is read again next time instead of being remembered with the older
// identity.
template <class Cache, class ReadFile>
const typename Cache::mapped_type* Remembered(Cache& cache, unsigned request, int dir,
                                              const std::string& name, ReadFile read_file) {
  const auto identity = IdentityOf(dir, name);
  if (!identity) return nullptr;
  auto known = cache.find(name);
  if (known == cache.end()) known = cache.emplace(name, typename Cache::mapped_type{}).first;
  auto& entry = known->second;
  entry.seen_in = request;
  if (entry.read && entry.identity == *identity) return &entry;
  entry = {};
  entry.seen_in = request;
  entry.identity = *identity;
  entry.read = true;
  read_file(entry, ReadAt(dir, name));
  return &entry;
}

}  // namespace

bool IsMonth(std::string_view month) {
  if (month.size() != 7 || month[4] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6}) {
    if (month[i] < '0' || month[i] > '9') return false;
  }
  const int number = (month[5] - '0') * 10 + (month[6] - '0');
  return number >= 1 && number <= 12;
}

std::string KeyYearMonth(std::string_view month) {
  return std::string(month.substr(2, 2)) + std::string(month.substr(5, 2));
}

std::set<std::string> KeysOfOtherEnvironment(MonthNotesReader& reader,
                                             const std::vector<std::filesystem::path>& folders,
                                             const std::vector<std::string>& months,
                                             fiscal::TaxEnvironment ambiente) {
  std::set<std::string> keys;
  for (const std::string& month : months) {
    for (const MonthNote& note : reader.Read(folders, KeyYearMonth(month))) {
      if (!fiscal::IsOfEnvironment(note.summary.tpAmb, ambiente)) keys.insert(note.summary.chave);
    }
  }
  return keys;
}

MonthNotesReader::MonthCache& MonthNotesReader::CacheOf(const std::filesystem::path& folder,
                                                        std::string_view yymm) {
  const std::string name = folder.string() + '\n' + std::string(yymm);
  auto it = std::ranges::find(months_, name, &std::pair<std::string, MonthCache>::first);
  if (it == months_.end()) {
    months_.emplace_front(name, MonthCache{});
    if (months_.size() > kMonthsKept) months_.pop_back();
  } else {
    months_.splice(months_.begin(), months_, it);
  }
  return months_.front().second;
}

std::vector<MonthNote> MonthNotesReader::Read(const std::vector<std::filesystem::path>& folders,
                                              std::string_view yymm, std::string_view issued_on) {
  std::lock_guard lock(mutex_);
  const unsigned request = ++requests_;
  std::vector<MonthNote> notes;
  std::unordered_set<std::string, NameHash, std::equal_to<>> seen;
  for (const auto& folder : folders) {
    const DirPtr dir{opendir(folder.c_str())};
    if (!dir) continue;
    const int at = dirfd(dir.get());
    MonthCache& cache = CacheOf(folder, yymm);
    for (const auto& entry_of_key : FilesOfMonth(dir.get(), yymm)) {
      // Named rather than bound: the readers below capture them, which clang 14 (the fuzz
      // build's compiler) does not allow of structured bindings.
      const std::string& key = entry_of_key.first;
      const auto& files = entry_of_key.second;
      if (seen.contains(key)) continue;
      const std::string& source = files.proc.empty() ? files.newest_signed : files.proc;
      if (source.empty()) continue;
      // A kept note is never rewritten under its name (a new signature or the record comes as
      // a file of its own), so a note read whole before, of another day than the one asked,
      // is passed over from what it said then; the notes listed are checked against their
      // files.
      if (const auto known = cache.notes.find(source);
          known != cache.notes.end() && known->second.read && known->second.readable &&
          !known->second.summary.dhEmi.starts_with(issued_on)) {
        known->second.seen_in = request;
        seen.insert(key);
        continue;
      }
      const NoteRead* note = Remembered(cache.notes, request, at, source,
                                        [&](NoteRead& entry, const std::string& text) {
                                          auto summary = SummaryOf(key, text, !files.proc.empty());
                                          entry.readable = summary.has_value();
                                          if (summary) entry.summary = std::move(*summary);
                                        });
      if (!note || !note->readable) continue;
      seen.insert(key);
      if (!note->summary.dhEmi.starts_with(issued_on)) continue;
      std::optional<NoteState> kept;
      if (!files.state.empty()) {
        const StateRead* state = Remembered(cache.states, request, at, files.state,
                                            [&](StateRead& entry, const std::string& text) {
                                              entry.state = NoteStateFromJson(text);
                                              if (entry.state && entry.state->chave != key)
                                                entry.state.reset();
                                            });
        if (state) kept = state->state;
      }
      MonthNote listed{.summary = note->summary, .proc = {}, .events = {}};
      if (files.cancelled) listed.summary.state.status = NoteStatus::kCancelled;
      listed.summary.state = CurrentNoteState(std::move(listed.summary.state), kept);
      if (!files.proc.empty()) listed.proc = folder / files.proc;
      std::vector<std::string> events = files.events;
      std::ranges::sort(events);
      for (const std::string& event : events) listed.events.push_back(folder / event);
      notes.push_back(std::move(listed));
    }
    // What the folder no longer holds is forgotten, and the state files of notes not listed.
    std::erase_if(cache.notes, [&](const auto& entry) { return entry.second.seen_in != request; });
    std::erase_if(cache.states, [&](const auto& entry) { return entry.second.seen_in != request; });
  }
  return notes;
}

}  // namespace nfce
