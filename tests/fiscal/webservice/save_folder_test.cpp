// The save folder: kept files are whole and never replaced, and every new name is made durable
// by syncing the folder, as strace sees this very test binary do it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "fiscal/webservice/webservice_save_folder.h"
#include "platform/user_error.h"
#include "test_support/certificate_fixture.h"
#include "test_support/storage_faults.h"
#include "test_support/temp_dir.h"
#include "test_support/webservice_fixture.h"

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

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// A write the disk cannot take fails naming the file (never the folder it lies in) and leaves
// no temporary file: neither a new version nor a replacement.
TEST(SaveFolder, AFailedWriteNamesTheFileAndLeavesNothingBehind) {
  // Removed after the small file system is taken down from its folder.
  const test_support::TempDir temp;
  const auto folder = temp.path() / "nfce";
  const test_support::FullFolder full(folder);
  if (!full.ok()) GTEST_SKIP() << "this machine cannot mount a small file system";
  const platform::FixedClock clock(kNow);
  const SaveFolder save(folder, clock);
  const std::string key(44, '3');
  const std::string big(64 * 1024, 'x');
  const std::pair<const char*, std::function<void()>> writes[] = {
      {"-nfe.xml", [&] { save.KeepNew(key, "-nfe.xml", big); }},
      {"-procNFe.xml", [&] { save.Replace(key + "-procNFe.xml", big); }},
  };
  for (const auto& [name, write] : writes) {
    try {
      write();
      ADD_FAILURE() << name << " written on a full disk";
    } catch (const platform::UserError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Nao foi possivel gravar " + key + name + ": No space left on device");
    }
  }
  EXPECT_EQ(Names(folder), std::vector<std::string>{"filler"});
}

// An exchange is kept as what was sent and what came back; what the folder does not take is
// handed back, less the parts it took, and nothing is thrown: the operation it records stands.
TEST(SaveFolder, KeepsAnExchangeAndHandsBackWhatTheFolderDidNotTake) {
  const auto folder = testing::MakeTempFolder("save-exchange") / "nfce";
  const platform::FixedClock clock(kNow);
  const std::string key(44, '3');
  const Exchange sent{.operation = "NFeAutorizacao4",
                      .url = "https://sefaz",
                      .envelope = "<env/>",
                      .answer = "<ret/>"};
  EXPECT_EQ(SaveFolder({}, clock).KeepExchange(key, sent), std::nullopt);
  const SaveFolder save(folder, clock);
  EXPECT_EQ(save.KeepExchange(key, sent), std::nullopt);
  Exchange unanswered = sent;
  unanswered.operation = "NFeConsultaProtocolo4";
  unanswered.answer.clear();
  EXPECT_EQ(save.KeepExchange(key, unanswered), std::nullopt);
  const std::time_t now = std::chrono::system_clock::to_time_t(kNow);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp_text[16];
  std::strftime(stamp_text, sizeof stamp_text, "%Y%m%d%H%M%S", &local);
  const std::string stamp = std::string("-") + stamp_text;
  EXPECT_EQ(Names(folder),
            (std::vector<std::string>{key + "-NFeAutorizacao4" + stamp + "-env.xml",
                                      key + "-NFeAutorizacao4" + stamp + "-ret.xml",
                                      key + "-NFeConsultaProtocolo4" + stamp + "-env.xml"}));
  EXPECT_EQ(testing::ReadTestText(folder / (key + "-NFeAutorizacao4" + stamp + "-ret.xml")),
            "<ret/>");
  std::filesystem::remove_all(folder.parent_path());

  // Room for the envelope only: the answer comes back to be kept later.
  const test_support::TempDir small_temp;
  const auto small = small_temp.path() / "nfce";
  const test_support::FullFolder full(small);
  if (!full.ok()) GTEST_SKIP() << "this machine cannot mount a small file system";
  std::filesystem::resize_file(small / "filler", 14 * 4096);
  Exchange big = sent;
  big.answer = std::string(16 * 1024, 'x');
  const auto unkept = SaveFolder(small, clock).KeepExchange(key, big);
  ASSERT_TRUE(unkept.has_value());
  EXPECT_EQ(unkept->operation, "NFeAutorizacao4");
  EXPECT_EQ(unkept->envelope, "");
  EXPECT_EQ(unkept->answer, big.answer);
  EXPECT_EQ(Names(small),
            (std::vector<std::string>{key + "-NFeAutorizacao4" + stamp + "-env.xml", "filler"}));
  // Nothing at all: the whole exchange comes back.
  std::filesystem::resize_file(small / "filler", 0);
  std::ofstream(small / "filler", std::ios::binary) << std::string(64 * 1024, 'x');
  Exchange other = sent;
  other.envelope = std::string(8 * 1024, 'y');
  const auto whole = SaveFolder(small, clock).KeepExchange(key, other);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->envelope, other.envelope);
  EXPECT_EQ(whole->answer, other.answer);
}

// At start, the temporary files a killed write left go, and only those of our own naming.
TEST(SaveFolder, InterruptedWritesAreRemovedAndNothingElse) {
  const auto folder = testing::MakeTempFolder("save-sweep");
  const std::string key = "35260711222333000181650010000012341839204612";
  const std::vector<std::string> ours{
      "." + key + "-nfe.xml.a1B2c3",
      "." + key + "-procNFe.xml.ZZZZZZ",
      "." + key + "-NFeAutorizacao4-env.xml.000000",
      "." + key + "-110111-01-evento.xml.q9W8e7",
      "." + key + "-state.json.abcdef",
  };
  const std::vector<std::string> others{
      key + "-20260715123456-nfe.xml",              // a kept note
      key + "-procNFe.xml",                         // its record
      ".bashrc",                                    // someone's hidden file
      "." + key + "-nfe.xml",                       // no random tail
      "." + key + "-nfe.xml.a1B2c",                 // too short a tail
      ".3526071122233300018165001-nfe.xml.a1B2c3",  // not a key
      "x" + key + "-nfe.xml.a1B2c3",                // not hidden
  };
  for (const auto& name : ours) std::ofstream(folder / name) << "<NFe>";
  for (const auto& name : others) std::ofstream(folder / name) << "<NFe>";
  std::filesystem::create_directory(folder / ("." + key + "-nfe.xml.dirdir"));
  EXPECT_EQ(RemoveInterruptedWrites(folder), ours.size());
  auto expected = others;
  expected.push_back("." + key + "-nfe.xml.dirdir");
  std::ranges::sort(expected);
  EXPECT_EQ(Names(folder), expected);
  EXPECT_EQ(RemoveInterruptedWrites(folder / "missing"), 0u);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace fiscal
