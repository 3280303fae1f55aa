// The executable's switches: /install, /uninstall, /silent (with "/" or "-", any letter case),
// and the tools for people (--preview, --nfce-xml).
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
  std::string unknown;               // the first argument nobody understood
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace service
