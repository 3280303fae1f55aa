// Mirvello driven through its console: the two sequences, config.INI, and its failure paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "installer/command_runner.h"
#include "installer/mirvello_process.h"
#include "test_support/temp_dir.h"

namespace installer::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMenu =
    "Escolha uma opção:\n"
    "1 - Instalar\n"
    "2 - Desinstalar\n"
    "Digite o número da opção e pressione Enter: ";
constexpr const char* kConfigIni =
    "[IMPRESSORAS]\r\nimp1=\r\n[IMPRESSORAS_MARGEM]\r\ndireita=\r\nesquerda=\r\n[NFCE]\r\n"
    "csc=\r\nidcsc=\r\n";

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Mirvello, InstallsFromAFolderWithSpacesAndWritesConfigIniInTheWorkingFolder) {
  test_support::TempDir temp;
  Installation setup(temp.path(), "Meu Caixa 1");
  setup.AddFakeService();
  setup.AddFakeSystemctl();
  std::ofstream(setup.work_dir() / "config.INI") << "[OLD]\nimp1=Cozinha\nstale and longer\n";
  const auto service = (setup.install_dir() / "Zandova").string();

  const MirvelloRun run = setup.Run("1\n\n");

  // Each command's output lands between the lines announcing it: Mirvello flushed first.
  EXPECT_EQ(run.out, std::string(kMenu) +
                         "Iniciando instalação...\n"
                         "Zandova ran\n"
                         "Iniciando serviço...\n"
                         "systemctl ran\n"
                         "Instalação e inicialização concluídas.\n"
                         "\n"
                         "Pressione Enter para sair...\n");
  EXPECT_EQ(run.record, "Zandova [" + service + "][/install]\nsystemctl [start][zandova]\n");
  EXPECT_EQ(ReadAll(setup.work_dir() / "config.INI"), kConfigIni);
  EXPECT_FALSE(fs::exists(setup.install_dir() / "config.INI"));
}

TEST(Mirvello, RemovesStoppingFirstAndLeavesConfigIniAlone) {
  test_support::TempDir temp;
  Installation setup(temp.path(), "Meu Caixa 1");
  setup.AddFakeService();
  setup.AddFakeSystemctl();
  std::ofstream(setup.work_dir() / "config.INI") << "imp1=Cozinha\n";
  const auto service = (setup.install_dir() / "Zandova").string();

  const MirvelloRun run = setup.Run("2\n\n");

  EXPECT_EQ(run.out, std::string(kMenu) +
                         "Parando Serviço...\n"
                         "systemctl ran\n"
                         "Desinstalando Serviço...\n"
                         "Zandova ran\n"
                         "Serviço Desinstalado!\n"
                         "\n"
                         "Pressione Enter para sair...\n");
  EXPECT_EQ(run.record, "systemctl [stop][zandova]\nZandova [" + service + "][/uninstall]\n");
  EXPECT_EQ(ReadAll(setup.work_dir() / "config.INI"), "imp1=Cozinha\n");
}

// The real service executable registers itself in the unit folder and removes itself again.
TEST(Mirvello, RegistersAndRemovesTheRealServiceUnit) {
  test_support::TempDir temp;
  Installation setup(temp.path(), "opt com espaço/zandova");
  setup.AddRealService();
  setup.AddFakeSystemctl();
  const auto unit = setup.unit_dir() / "zandova.service";

  const MirvelloRun installed = setup.Run("1\n\n");
  EXPECT_NE(installed.out.find("Iniciando instalação...\nService installed successfully\n"
                               "Iniciando serviço...\n"),
            std::string::npos)
      << installed.out;
  EXPECT_EQ(installed.record, "systemctl [start][zandova]\n");
  EXPECT_NE(ReadAll(unit).find("ExecStart=\"" + (setup.install_dir() / "Zandova").string() + "\""),
            std::string::npos)
      << ReadAll(unit);

  const MirvelloRun removed = setup.Run("2\n\n");
  EXPECT_NE(removed.out.find("Desinstalando Serviço...\nService uninstalled successfully\n"
                             "Serviço Desinstalado!\n"),
            std::string::npos)
      << removed.out;
  EXPECT_EQ(removed.record, "systemctl [stop][zandova]\n");
  EXPECT_FALSE(fs::exists(unit));
}

// With the package's unit, option 1 enables and starts it and option 2 stops and disables it:
// no copy in the unit folder would hide a later package's unit. Either option twice is quiet.
TEST(Mirvello, DrivesThePackagedUnitWithoutWritingACopy) {
  test_support::TempDir temp;
  Installation setup(temp.path(), "opt/zandova");
  setup.AddRealService();
  setup.AddFakeSystemctl();
  setup.AddPackagedUnit();

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const MirvelloRun installed = setup.Run("1\n\n");
    EXPECT_NE(installed.out.find("Iniciando instalação...\nsystemctl ran\n"
                                 "Service installed successfully\nIniciando serviço...\n"),
              std::string::npos)
        << installed.out;
    EXPECT_EQ(installed.out.find("fail"), std::string::npos) << installed.out;
    EXPECT_EQ(installed.record,
              "systemctl [enable][zandova.service]\nsystemctl [start][zandova]\n");
    EXPECT_TRUE(fs::is_empty(setup.unit_dir()));
  }
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const MirvelloRun removed = setup.Run("2\n\n");
    EXPECT_NE(removed.out.find("Desinstalando Serviço...\nsystemctl ran\n"
                               "Service uninstalled successfully\nServiço Desinstalado!\n"),
              std::string::npos)
        << removed.out;
    EXPECT_EQ(removed.record, "systemctl [stop][zandova]\nsystemctl [disable][zandova.service]\n");
  }
  EXPECT_TRUE(fs::exists(setup.packaged_unit_dir() / "zandova.service"));
}

// Installing from a build a second time enables the unit written the first time instead of
// reporting that it exists; a packaged unit of another executable does not count.
TEST(Mirvello, InstallingTwiceFromABuildEnablesTheWrittenUnit) {
  test_support::TempDir temp;
  Installation setup(temp.path(), "build/src");
  setup.AddRealService();
  setup.AddFakeSystemctl();
  std::ofstream(setup.packaged_unit_dir() / "zandova.service")
      << "[Service]\nExecStart=\"/opt/zandova/Zandova\"\n";

  const MirvelloRun first = setup.Run("1\n\n");
  EXPECT_EQ(first.record, "systemctl [start][zandova]\n");
  EXPECT_TRUE(fs::exists(setup.unit_dir() / "zandova.service"));
  const MirvelloRun second = setup.Run("1\n\n");
  EXPECT_EQ(second.out, std::string(kMenu) +
                            "Iniciando instalação...\n"
                            "systemctl ran\n"
                            "Iniciando serviço...\n"
                            "systemctl ran\n"
                            "Instalação e inicialização concluídas.\n"
                            "\n"
                            "Pressione Enter para sair...\n");
  EXPECT_EQ(second.record, "systemctl [enable][zandova]\nsystemctl [start][zandova]\n");
}

TEST(Mirvello, MissingServiceExecutableShowsOnlyTheFailureAndThePrompt) {
  test_support::TempDir temp;
  Installation setup(temp.path(), "Meu Caixa");
  setup.AddFakeSystemctl();

  const MirvelloRun run = setup.Run("1\n\n");

  EXPECT_EQ(run.out, "Exception: Arquivo " + (setup.install_dir() / "Zandova").string() +
                         " Nao Encontrado!\n"
                         "Pressione Enter para sair...\n");
  EXPECT_EQ(run.record, "");
  EXPECT_FALSE(fs::exists(setup.work_dir() / "config.INI"));
}

TEST(Mirvello, OnlyExactlyOneOrTwoAct) {
  test_support::TempDir temp;
  Installation setup(temp.path(), "zandova");
  setup.AddFakeService();
  setup.AddFakeSystemctl();
  for (const std::string input : {"1 \n", "01\n", "\n", " 2\n", "2\r\n", "3\n", ""}) {
    SCOPED_TRACE("input [" + input + "]");
    const MirvelloRun run = setup.Run(input);
    EXPECT_EQ(run.out, std::string(kMenu) + "Opção inválida.\n\nPressione Enter para sair...\n");
    EXPECT_EQ(run.record, "");
    EXPECT_FALSE(fs::exists(setup.work_dir() / "config.INI"));
  }
}

// A command that cannot start is reported with its errno and the sequence goes on.
TEST(Mirvello, CommandsThatCannotStartAreReportedAndTheSequenceGoesOn) {
  test_support::TempDir temp;
  Installation setup(temp.path(), "zandova");
  setup.AddFakeService();  // no systemctl on PATH at all
  fs::permissions(setup.install_dir() / "Zandova", fs::perms::owner_read | fs::perms::owner_write);

  const MirvelloRun install = setup.Run("1\n\n");
  EXPECT_EQ(install.out, std::string(kMenu) +
                             "Iniciando instalação...\n"
                             "Erro ao executar: 13\n"
                             "Iniciando serviço...\n"
                             "Erro ao executar: 2\n"
                             "Instalação e inicialização concluídas.\n"
                             "\n"
                             "Pressione Enter para sair...\n");
  EXPECT_EQ(ReadAll(setup.work_dir() / "config.INI"), kConfigIni);

  const MirvelloRun remove = setup.Run("2\n\n");
  EXPECT_EQ(remove.out, std::string(kMenu) +
                            "Parando Serviço...\n"
                            "Erro ao executar: 2\n"
                            "Desinstalando Serviço...\n"
                            "Erro ao executar: 13\n"
                            "Serviço Desinstalado!\n"
                            "\n"
                            "Pressione Enter para sair...\n");
}

TEST(Mirvello, ConfigIniThatCannotBeWrittenEndsInTheFailureReport) {
  test_support::TempDir temp;
  Installation setup(temp.path(), "zandova");
  setup.AddFakeService();
  setup.AddFakeSystemctl();
  fs::create_directory(setup.work_dir() / "config.INI");  // a folder where the file should go

  const MirvelloRun run = setup.Run("1\n\n");

  EXPECT_NE(run.out.find("Instalação e inicialização concluídas.\n"
                         "EFCreateError: Cannot create file \"config.INI\". Is a directory\n"
                         "Pressione Enter para sair...\n"),
            std::string::npos)
      << run.out;
}

TEST(SplitCommandLine, KeepsQuotedPartsWhole) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"\"/opt/Meu Caixa/Zandova\" /install", {"/opt/Meu Caixa/Zandova", "/install"}},
      {"systemctl  start\tzandova", {"systemctl", "start", "zandova"}},
      {"\"\" x", {"", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"  ", {}},
  };
  for (const auto& [line, words] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(SplitCommandLine(line), words);
  }
}

}  // namespace
}  // namespace installer::testing
