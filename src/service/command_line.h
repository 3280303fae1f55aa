// The executable's switches: /install, /uninstall, /silent (with "/" or "-", any letter case),
// the tools for people (--preview, --nfce-xml) and the unit for packaging (--systemd-unit).
#pragma once

#include <string>
#include <vector>

namespace service {

struct CommandLine {
  bool install = false;
  bool uninstall = false;
  bool silent = false;
  std::vector<std::string> preview;  // route, body file, output file
  std::string nfce_xml;              // sale file
  std::string systemd_unit;          // executable path whose unit is printed (packaging)
  std::string unknown;               // the first argument nobody understood
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace service
