// The save folder: kept files are whole and never replaced, and every new name is made durable
// by syncing the folder, as strace sees this very test binary do it.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "fiscal/certificate_fixture.h"
#include "fiscal/webservice/webservice_save_folder.h"
#include "fiscal/webservice_fixture.h"

namespace fiscal {
namespace {

const auto kNow = std::chrono::system_clock::from_time_t(1752593696);

TEST(SaveFolder, KeepsEveryVersionUnderANameOfItsOwn) {
  const auto folder = testing::MakeTempFolder("save") / "nfce";  // made on first use
  const platform::FixedClock clock(kNow);
  const SaveFolder save(folder, clock);
  const auto first = save.KeepNew("chave-110111-01", "-evento.xml", "<a/>");
  const auto same = save.KeepNew("chave-110111-01", "-evento.xml", "<a/>");
  const auto second = save.KeepNew("chave-110111-01", "-evento.xml", "<b/>");
  const auto replaced = save.Replace("chave-procNFe.xml", "<c/>");
  EXPECT_EQ(same, first);
  EXPECT_NE(second, first);
  EXPECT_EQ(testing::ReadTestText(first), "<a/>");
  EXPECT_EQ(testing::ReadTestText(second), "<b/>");
  EXPECT_EQ(testing::ReadTestText(replaced), "<c/>");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
  std::filesystem::remove_all(folder.parent_path());
}

TEST(SaveFolder, SyncsTheFolderAfterEveryNewName) {
  const auto trace = testing::MakeTempFolder("save-trace") / "strace.txt";
  std::string output;
  const int status =
      // LeakSanitizer cannot run under ptrace: the traced copy of a sanitizer build skips it.
      testing::RunProgram(
          {"strace", "-y", "-e", "trace=link,rename,fsync", "-o", trace.string(), "-E",
           "ASAN_OPTIONS=detect_leaks=0", std::filesystem::read_symlink("/proc/self/exe").string(),
           "--gtest_filter=SaveFolder.KeepsEveryVersionUnderANameOfItsOwn"},
          &output);
  if (status != 0 && !std::filesystem::exists(trace)) {
    GTEST_SKIP() << "strace cannot trace here: " << output;
  }
  ASSERT_EQ(status, 0) << output;
  std::istringstream lines(testing::ReadTestText(trace));
  const std::regex named(R"re(^(link|rename)\("[^"]*/nfce/\.[^"]*", "[^"]*/nfce/([^"]+)")re");
  std::string line, pending;
  int synced = 0;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_search(line, match, named) && line.find(" = 0") != std::string::npos) {
      EXPECT_TRUE(pending.empty()) << pending << " was never synced";
      pending = match[2];
    } else if (!pending.empty() && line.starts_with("fsync(") &&
               line.find("/nfce>)") != std::string::npos) {
      pending.clear();
      ++synced;
    }
  }
  EXPECT_TRUE(pending.empty()) << pending << " was never synced";
  EXPECT_EQ(synced, 3);  // two kept versions and one replacement
  std::filesystem::remove_all(trace.parent_path());
}

}  // namespace
}  // namespace fiscal
