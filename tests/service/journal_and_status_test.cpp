// What a technician reads about the running service, with the real executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_support/service_process.h"
#include "test_support/temp_dir.h"

namespace service {
namespace {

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
