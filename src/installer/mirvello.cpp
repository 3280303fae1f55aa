// The installer's dialogue and its two sequences, each step announced before it runs.
#include "installer/mirvello.h"

#include <cstdlib>
#include <string>

#include "installer/command_runner.h"
#include "installer/config_ini.h"
#include "installer/installer_error.h"

namespace installer {
namespace {

// systemd's name for the unit the service registers itself as.
constexpr const char* kStartCommand = "systemctl start zandova";
constexpr const char* kStopCommand = "systemctl stop zandova";
constexpr const char* kEnableCommand = "systemctl enable zandova";

// The unit "Zandova /install" writes (ZANDOVA_UNIT_DIR in tests). The package's own unit is not
// here: for it, /install enables instead of writing.
bool UnitWritten() {
  const char* dir = std::getenv("ZANDOVA_UNIT_DIR");
  const std::filesystem::path unit_dir =
      dir != nullptr && *dir != '\0' ? dir : "/etc/systemd/system";
  std::error_code ec;
  return std::filesystem::exists(unit_dir / "zandova.service", ec);
}

std::string Quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

void Instalar(const std::filesystem::path& arq_dir, std::ostream& out) {
  out << "Iniciando instalação..." << '\n';
  // Installing again must not fail: the unit is already there, enabling is what may be missing.
  RunCommand(UnitWritten() ? kEnableCommand : Quoted(arq_dir) + " /install", out);
  out << "Iniciando serviço..." << '\n';
  RunCommand(kStartCommand, out);
  out << "Instalação e inicialização concluídas." << '\n';
}

void Desinstalar(const std::filesystem::path& arq_dir, std::ostream& out) {
  out << "Parando Serviço..." << '\n';
  RunCommand(kStopCommand, out);
  out << "Desinstalando Serviço..." << '\n';
  RunCommand(Quoted(arq_dir) + " /uninstall", out);
  out << "Serviço Desinstalado!" << '\n';
}

void WaitForEnter(std::istream& in, std::ostream& out) {
  out << "Pressione Enter para sair..." << std::endl;
  std::string line;
  std::getline(in, line);
}

void Dialogue(const std::filesystem::path& arq_dir, std::istream& in, std::ostream& out) {
  std::error_code ec;
  if (!std::filesystem::exists(arq_dir, ec)) {
    throw InstallerError("Exception", "Arquivo " + arq_dir.string() + " Nao Encontrado!");
  }
  out << "Escolha uma opção:" << '\n'
      << "1 - Instalar" << '\n'
      << "2 - Desinstalar" << '\n'
      << "Digite o número da opção e pressione Enter: " << std::flush;
  std::string option;
  std::getline(in, option);
  if (option == "1") {
    Instalar(arq_dir, out);
    CriarINI();
  } else if (option == "2") {
    Desinstalar(arq_dir, out);
  } else {
    out << "Opção inválida." << '\n';
  }
  out << '\n';
  WaitForEnter(in, out);
}

}  // namespace

std::filesystem::path ServiceExecutable() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return self.parent_path() / "Zandova";
}

int RunMirvello(const std::filesystem::path& arq_dir, std::istream& in, std::ostream& out) {
  try {
    Dialogue(arq_dir, in, out);
  } catch (const InstallerError& e) {
    out << e.kind() << ": " << e.what() << '\n';
    WaitForEnter(in, out);
  } catch (const std::exception& e) {
    out << "Exception: " << e.what() << '\n';
    WaitForEnter(in, out);
  }
  return 0;
}

}  // namespace installer
