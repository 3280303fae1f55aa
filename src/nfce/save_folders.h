// The folders an NFC-e may be kept in, and what the service does with them at start.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace nfce {

// The fixed save folder a sale's `caminhoNfce` selects.
inline constexpr std::string_view kPastaSalvar = "C:\\VELMORA\\LOG";

// Every folder a note may be saved in on this machine: the fixed one and the component's
// default under the home folder.
std::vector<std::filesystem::path> NoteSaveFolders();

// Removes what writes killed half-way left in those folders. Before the service listens.
void TidyNoteSaveFolders();

}  // namespace nfce
