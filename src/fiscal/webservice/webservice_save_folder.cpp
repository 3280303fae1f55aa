// Atomic writes in the save folder: a temporary file, then a link or a rename.
#include "fiscal/webservice/webservice_save_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

#include "platform/operator_warning.h"
#include "platform/user_error.h"

namespace fiscal {
namespace {

using platform::UserError;

// A file the folder could not take, with the system's reason: the condition the operator is
// warned of.
class SaveFailure : public UserError {
 public:
  SaveFailure(const std::filesystem::path& target, std::string condition)
      : UserError("Nao foi possivel gravar " + target.filename().string() + ": " + condition),
        target_(target),
        condition_(std::move(condition)) {}
  const std::filesystem::path& Target() const { return target_; }
  const std::string& Condition() const { return condition_; }

 private:
  std::filesystem::path target_;
  std::string condition_;
};

// Process-wide like the folders themselves: the requests of a whole shop hit a full disk, and
// the operator hears of it once, not once per note.
platform::OncePerCondition& Warnings() {
  static platform::OncePerCondition warnings;
  return warnings;
}

// Runs a write in the folder, warning the operator of a failure: some are only warned of, as a
// note already sent must not fail for an exchange file that could not be kept.
// The answer names the file only (it begins with the note's key): a front end, maybe a web page,
// has no business knowing the service's folders. The operator's warning has the whole path.
template <typename Write>
std::filesystem::path Reported(const std::filesystem::path& folder, Write write) {
  try {
    auto written = write();
    Warnings().Worked(folder.string());
    return written;
  } catch (const SaveFailure& e) {
    Warnings().Failed(folder.string(), e.Condition(),
                      "NFC-e save folder not written in " + folder.string() + ": " + e.Condition() +
                          " (" + e.Target().string() + ")");
    throw;
  }
}

class TempFile {
 public:
  TempFile(const std::filesystem::path& folder, const std::string& name)
      : path_((folder / ("." + name + ".XXXXXX")).string()) {
    fd_ = mkstemp(path_.data());
    if (fd_ < 0) Fail(folder / name);
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Write(const std::string& text, const std::filesystem::path& target) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail(target);
      done += static_cast<size_t>(n);
    }
    // The note must be on the disk before it goes to the authority.
    if (fsync(fd_) != 0 || close(fd_) != 0) {
      fd_ = -1;
      Fail(target);
    }
    fd_ = -1;
  }
  const std::string& Path() const { return path_; }
  // Renamed into place: nothing left to remove.
  void Moved() { path_.clear(); }

  [[noreturn]] static void Fail(const std::filesystem::path& target) {
    throw SaveFailure(target, std::strerror(errno));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

std::string Stamp(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  return text;
}

// A new name in a folder is only durable once the folder itself is synced: without this, a
// power cut after the rename can lose the name of a note already sent.
void SyncFolder(const std::filesystem::path& folder, const std::filesystem::path& target) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) TempFile::Fail(target);
  const bool synced = fsync(fd) == 0;
  const int saved = errno;
  close(fd);
  errno = saved;
  if (!synced) TempFile::Fail(target);
}

// The folder, made when missing, with its own name durable in its parent.
void MakeFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::create_directories(folder, ec)) {
    SyncFolder(folder.parent_path().empty() ? "." : folder.parent_path(), folder);
  }
}

}  // namespace

std::string ProcFileName(std::string_view chave) {
  return std::string(chave) + std::string(kProcSuffix);
}

std::filesystem::path ProcFile(const std::filesystem::path& folder, std::string_view chave) {
  return folder / ProcFileName(chave);
}

std::string EventFilePrefix(std::string_view chave, std::string_view tpEvento) {
  return std::string(chave).append("-").append(tpEvento).append("-");
}

std::string ReadKeptFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SaveFolder::SaveFolder(std::filesystem::path folder, const platform::Clock& clock)
    : folder_(std::move(folder)), clock_(clock) {}

std::filesystem::path SaveFolder::KeepNew(const std::string& prefix, std::string_view suffix,
                                          const std::string& text) const {
  return Reported(folder_, [&] { return KeepNewUnreported(prefix, suffix, text); });
}

std::filesystem::path SaveFolder::KeepNewUnreported(const std::string& prefix,
                                                    std::string_view suffix,
                                                    const std::string& text) const {
  MakeFolder(folder_);
  const std::string unstamped = prefix + std::string(suffix);
  TempFile temp(folder_, unstamped);
  temp.Write(text, folder_ / unstamped);
  auto at = clock_.Now();
  for (int attempt = 0; attempt < 3600; ++attempt, at += std::chrono::seconds(1)) {
    const auto target = folder_ / (prefix + "-" + Stamp(at) + std::string(suffix));
    if (link(temp.Path().c_str(), target.c_str()) == 0) {
      SyncFolder(folder_, target);
      return target;
    }
    if (errno != EEXIST) TempFile::Fail(target);
    if (ReadKeptFile(target) == text) return target;  // the same bytes are kept already
  }
  errno = EEXIST;
  TempFile::Fail(folder_ / unstamped);
}

std::filesystem::path SaveFolder::Replace(const std::string& name, const std::string& text) const {
  return Reported(folder_, [&] { return ReplaceUnreported(name, text); });
}

std::filesystem::path SaveFolder::ReplaceUnreported(const std::string& name,
                                                    const std::string& text) const {
  MakeFolder(folder_);
  const auto target = folder_ / name;
  TempFile temp(folder_, name);
  temp.Write(text, target);
  if (std::rename(temp.Path().c_str(), target.c_str()) != 0) TempFile::Fail(target);
  temp.Moved();
  SyncFolder(folder_, target);
  return target;
}

std::optional<Exchange> SaveFolder::KeepExchange(const std::string& chave,
                                                 const Exchange& exchange) const {
  if (!Enabled()) return std::nullopt;
  const std::string prefix = chave + "-" + exchange.operation;
  Exchange unkept = exchange;
  try {
    if (!unkept.envelope.empty()) KeepNew(prefix, "-env.xml", unkept.envelope);
    unkept.envelope.clear();
    if (!unkept.answer.empty()) KeepNew(prefix, "-ret.xml", unkept.answer);
    return std::nullopt;
  } catch (const UserError&) {
    return unkept;
  }
}

std::vector<std::filesystem::path> SaveFolder::Matching(const std::string& prefix,
                                                        std::string_view suffix) const {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix)) found.push_back(entry.path());
  }
  std::ranges::sort(found);
  return found;
}

size_t RemoveInterruptedWrites(const std::filesystem::path& folder) {
  // Only names TempFile makes for the files of a note: a dot, the 44-digit key, the kept name's
  // tail, and mkstemp's six characters. Anyone else's hidden files stay.
  static const std::regex ours(R"(\.[0-9]{44}-[A-Za-z0-9-]+\.[a-z]+\.[A-Za-z0-9]{6})");
  // Removing them loses nothing: a temporary file only becomes a kept file by a link or a
  // rename once it is whole and synced, and whoever wrote it went on only after that. One left
  // behind is therefore either a second name of a file already kept (killed between the link
  // and the unlink), or a write that never finished, whose note was not sent (the note is kept
  // before it goes out) or whose content the authority holds and answers again by the key (an
  // exchange, a note's protocol: the record keeper asks for it when the nfeProc is missing).
  size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!std::regex_match(name, ours) || !entry.is_regular_file(ec)) continue;
    if (std::filesystem::remove(entry.path(), ec)) ++removed;
  }
  return removed;
}

}  // namespace fiscal
