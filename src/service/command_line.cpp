// Recognises the switches the way the service manager's tools pass them.
#include "service/command_line.h"

#include <cctype>

namespace service {
namespace {

// "/install", "-INSTALL" and "--install" all name the switch "install".
std::string SwitchName(const std::string& arg) {
  if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) return {};
  std::string name = arg.substr(
      arg.find_first_not_of("/-") == std::string::npos ? arg.size() : arg.find_first_not_of("/-"));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string name = SwitchName(args[i]);
    if (name == "install") {
      line.install = true;
    } else if (name == "uninstall") {
      line.uninstall = true;
    } else if (name == "silent") {
      line.silent = true;
    } else if (name == "preview" && i + 3 < args.size()) {
      line.preview.assign(args.begin() + static_cast<long>(i) + 1,
                          args.begin() + static_cast<long>(i) + 4);
      i += 3;
    } else if (name == "nfce-xml" && i + 1 < args.size()) {
      line.nfce_xml = args[++i];
    } else if (name == "systemd-unit" && i + 1 < args.size()) {
      line.systemd_unit = args[++i];
    } else if (line.unknown.empty()) {
      line.unknown = args[i];
    }
  }
  return line;
}

}  // namespace service
