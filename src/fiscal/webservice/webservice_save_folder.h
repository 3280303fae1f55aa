// The fiscal save folder: every file written atomically, kept notes and exchanges never
// replaced, so that an authorized note survives whatever happens to the answer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/webservice/webservice.h"
#include "platform/clock.h"

namespace fiscal {

class SaveFolder {
 public:
  // An empty folder keeps nothing.
  SaveFolder(std::filesystem::path folder, const platform::Clock& clock);

  bool Enabled() const { return !folder_.empty(); }
  // Writes `<prefix>-<yyyymmddhhmmss><suffix>` with the clock's local time, stepping a second
  // on while that name is taken by other content. Returns the path; throws platform::UserError.
  // A folder that cannot be written is also reported to the operator, once per condition.
  std::filesystem::path KeepNew(const std::string& prefix, std::string_view suffix,
                                const std::string& text) const;
  // Writes `name`, replacing it atomically; throws platform::UserError.
  std::filesystem::path Replace(const std::string& name, const std::string& text) const;
  // Keeps an exchange with the authority beside its note: what was sent as
  // `<chave>-<operation>-<stamp>-env.xml` and what came back as `...-ret.xml` (an empty part is
  // not written). Never throws: keeping an exchange must not fail the operation it records; the
  // operator is warned of a folder that does not take it. Returns what the folder did not take
  // (the exchange less the parts it took, to be kept later), nothing when all of it was kept or
  // the folder keeps nothing.
  std::optional<Exchange> KeepExchange(const std::string& chave, const Exchange& exchange) const;
  // Files named `<prefix>...<suffix>`, oldest name first.
  std::vector<std::filesystem::path> Matching(const std::string& prefix,
                                              std::string_view suffix) const;

 private:
  std::filesystem::path KeepNewUnreported(const std::string& prefix, std::string_view suffix,
                                          const std::string& text) const;
  std::filesystem::path ReplaceUnreported(const std::string& name, const std::string& text) const;

  std::filesystem::path folder_;
  const platform::Clock& clock_;
};

// Removes the temporary files that writes into `folder` left behind when the process died in
// the middle of one (`.<key>-<name>.<ext>.XXXXXX`); nothing else. Returns how many went. Only
// for the start, before anything writes in the folder.
size_t RemoveInterruptedWrites(const std::filesystem::path& folder);

// How a signed note is kept in the save folder: `<chave>-<stamp>-nfe.xml`, each signing of a
// key beside the earlier ones (`Matching(chave + "-", kNoteSuffix)` finds them all). The
// operator downloads it as `<chave>-nfe.xml`.
inline constexpr std::string_view kNoteSuffix = "-nfe.xml";
// How a note's authorized record, its nfeProc, is named in the save folder:
// `<chave>-procNFe.xml`.
inline constexpr std::string_view kProcSuffix = "-procNFe.xml";
std::string ProcFileName(std::string_view chave);
std::filesystem::path ProcFile(const std::filesystem::path& folder, std::string_view chave);
// How a registered event's record, its procEventoNFe, is kept:
// `<chave>-<tpEvento>-<nSeqEvento>-<stamp>-procEventoNFe.xml`.
inline constexpr std::string_view kProcEventoNFeSuffix = "-procEventoNFe.xml";
// `<chave>-<tpEvento>-`: how every file of that event of the note begins, whatever its sequence.
std::string EventFilePrefix(std::string_view chave, std::string_view tpEvento);

// The whole of a kept file; empty when it cannot be read.
std::string ReadKeptFile(const std::filesystem::path& file);

}  // namespace fiscal
