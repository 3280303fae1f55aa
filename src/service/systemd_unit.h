// Registration of the service with systemd: the unit file and the systemctl calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace service {

// The service's own user and its home, where logs and the save folder live.
inline constexpr std::string_view kServiceUser = "zandova";
inline constexpr std::string_view kServiceHome = "/var/lib/zandova";
// The operator's settings (ZANDOVA_BIND, LANG...), read by the unit at every start; the Debian
// package ships it, an installation from a build may create it.
inline constexpr std::string_view kSettingsFile = "/etc/zandova/zandova.conf";

// The unit that runs `executable` in the foreground as kServiceUser, confined, started at boot,
// restarted on failure.
std::string UnitFileText(const std::filesystem::path& executable);
// What to do when kServiceUser does not exist; empty when it does.
std::string MissingUserNotice();
// Folder of the unit files: ZANDOVA_UNIT_DIR, else /etc/systemd/system.
std::filesystem::path UnitDir();

// What to do when the regional settings the unit names are not installed; empty when they are.
std::string MissingLocaleNotice();

// The packaged unit (ZANDOVA_PACKAGED_UNIT_DIR, else /lib/systemd/system) is enabled and
// disabled when it runs `executable` and no written unit exists; otherwise the unit is written
// to UnitDir() and removed from there. Each throws platform::UserError with the system's text on
// failure and changes nothing then.
void InstallService(const std::filesystem::path& executable);
void UninstallService(const std::filesystem::path& executable);

}  // namespace service
