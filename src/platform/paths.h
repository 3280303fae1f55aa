// Where the program's files live: its home folder, its data, the mapping of fixed folders.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The running executable's full path and folder.
std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableDir();
// The executable's file name without extension ("Zandova"), the stem of the log names.
std::string ExecutableStem();
// ZANDOVA_HOME, else the executable's folder: logs and the fiscal save folder live here.
std::filesystem::path HomeDir();
// Read-only data shipped with the program (schemas, tables, fontconfig alias): ZANDOVA_DATA,
// else "data" beside the executable, else the source tree's data folder.
std::filesystem::path DataDir();
// A fixed Windows folder ("C:\A\B") as a path under ZANDOVA_DRIVE_ROOT (default "/").
std::filesystem::path MapWindowsPath(const std::string& windows_path);
// The value of an environment variable, or the fallback when unset or empty.
std::string EnvOr(const char* name, const std::string& fallback);

}  // namespace platform
