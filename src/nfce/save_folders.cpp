// The save folders of this machine.
#include "nfce/save_folders.h"

#include <string>

#include "fiscal/document/nfe_settings.h"
#include "fiscal/webservice/webservice_save_folder.h"
#include "platform/operator_warning.h"
#include "platform/paths.h"

namespace nfce {

std::vector<std::filesystem::path> NoteSaveFolders() {
  return {fiscal::DefaultNFeSettings().Files.PathSalvar,
          platform::MapWindowsPath(std::string(kPastaSalvar))};
}

void TidyNoteSaveFolders() {
  for (const auto& folder : NoteSaveFolders()) {
    if (const size_t removed = fiscal::RemoveInterruptedWrites(folder); removed > 0) {
      platform::OperatorWarning("NFC-e save folder " + folder.string() + ": " +
                                std::to_string(removed) +
                                " temporary file(s) of interrupted writes removed");
    }
  }
}

}  // namespace nfce
