// What a technician reads about the running service, with the real executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/service_process.h"
#include "test_support/temp_dir.h"

namespace service {
namespace {

TEST(ServiceStartUp, NamesRegionalSettingsAddressOriginsAndCertificates) {
  test_support::TempDir dir;
  const auto certificates = dir.path() / "certificados";
  std::filesystem::create_directory(certificates);
  struct Case {
    std::string environment;
    std::vector<std::string> lines;  // in this order
    bool network_warning;
  };
  const Case cases[] = {
      {"LC_ALL= LANG=pt_BR.UTF-8 ZANDOVA_BIND=0.0.0.0 ZANDOVA_ALLOWED_ORIGINS= "
       "ZANDOVA_CERT_DIR='" +
           certificates.string() + "'",
       {"Regional settings pt_BR.UTF-8: decimal separator \",\", 31 December 2026 written "
        "31/12/2026\n",
        "Listening address 0.0.0.0: reachable from the network\n",
        "Origins: any web page may call (no ZANDOVA_ALLOWED_ORIGINS)\n",
        "Certificates: only below " + certificates.string() + "\n"},
       true},
      {"LC_ALL= LANG=C.UTF-8 ZANDOVA_BIND=127.0.0.1 "
       "ZANDOVA_ALLOWED_ORIGINS=http://localhost:3000 ZANDOVA_CERT_DIR='" +
           (dir.path() / "nada").string() + "'",
       {"Regional settings C.UTF-8: decimal separator \".\"",
        "warning: amounts sent as text with a decimal comma (\"89,90\") are refused",
        "Listening address 127.0.0.1: this machine only\n", "Origins: only http://localhost:3000\n",
        "warning: Certificates: only below " + (dir.path() / "nada").string() +
            " (no such folder: every certificate is refused)\n"},
       false},
      {"LC_ALL= LANG=pt_BR.UTF-8 ZANDOVA_BIND=::1 ZANDOVA_CERT_DIR=",
       {"Listening address ::1: this machine only\n",
        "Certificates: any file a request names (no ZANDOVA_CERT_DIR)\n"},
       false},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    const auto home = dir.path() / std::to_string(++run);
    std::filesystem::create_directory(home);
    std::string output;
    {
      test_support::ServiceProcess zandova(home, c.environment);
      ASSERT_NE(zandova.port(), 0) << test_support::ReadWholeFile(home / "service-out.txt");
      output = test_support::ReadWholeFile(home / "service-out.txt");
    }
    size_t at = 0;
    for (const auto& line : c.lines) {
      const size_t found = output.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\nin:\n" << output;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(output.find("warning: any web page, on this machine or on another one of the "
                          "network, can print, issue and cancel") != std::string::npos,
              c.network_warning)
        << output;
  }
}

TEST(ServiceStartUp, RegionalSettingsThatAreNotInstalledStopTheStart) {
  test_support::TempDir dir;
  const std::string command = "LC_ALL= LANG=xx_YY.UTF-8 ZANDOVA_HOME='" + dir.path().string() +
                              "' ZANDOVA_PORT=0 '" + test_support::ServiceProcess::Executable() +
                              "' >'" + (dir.path() / "out.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(test_support::ReadWholeFile(dir.path() / "out.txt"),
            "LANG: the regional settings \"xx_YY.UTF-8\" are not installed on this machine; "
            "generate them (add them to /etc/locale.gen and run locale-gen) or name installed "
            "ones (locale -a)\n");
}

}  // namespace
}  // namespace service
