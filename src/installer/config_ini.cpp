// config.INI: the names of the settings a shop fills in its front end, with empty values.
#include "installer/config_ini.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "installer/installer_error.h"

namespace installer {
namespace {

constexpr const char* kFileName = "config.INI";
constexpr const char* kLines[] = {"[IMPRESSORAS]", "imp1=",     "[IMPRESSORAS_MARGEM]",
                                  "direita=",      "esquerda=", "[NFCE]",
                                  "csc=",          "idcsc="};

}  // namespace

void CriarINI() {
  std::ofstream file(kFileName, std::ios::binary | std::ios::trunc);
  if (!file) {
    throw InstallerError("EFCreateError", std::string("Cannot create file \"") + kFileName +
                                              "\". " + std::strerror(errno));
  }
  for (const char* line : kLines) file << line << "\r\n";
  if (!file.flush()) {
    throw InstallerError("EWriteError", std::string("Stream write error: ") + std::strerror(errno));
  }
}

}  // namespace installer
