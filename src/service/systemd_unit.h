// Registration of the service with systemd: the unit file and the systemctl calls.
#pragma once

#include <filesystem>
#include <string>

namespace service {

// The unit that runs `executable` in the foreground, started at boot, restarted on failure.
std::string UnitFileText(const std::filesystem::path& executable);
// Folder of the unit files: ZANDOVA_UNIT_DIR, else /etc/systemd/system.
std::filesystem::path UnitDir();

// Each throws platform::UserError with the system's text on failure and changes nothing then.
void InstallService(const std::filesystem::path& executable);
void UninstallService();

}  // namespace service
