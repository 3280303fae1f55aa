// What the platform layer holds that the rest relies on without checking: secrets really gone
// from their buffers, fixed Windows folders landing under the drive root and nowhere else, and
// the regional formats a Brazilian machine prints with.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/regional.h"
#include "platform/secret.h"

namespace {

bool AllZero(const char* data, size_t size) {
  return std::all_of(data, data + size, [](char c) { return c == 0; });
}

TEST(Secrets, CleanseWipesTheWholeBufferOfShortAndLongTexts) {
  for (const std::string& secret : {std::string("senha 1234"), std::string(300, 'S')}) {
    std::string text = secret;
    text.reserve(text.size() + 40);  // spare capacity holds old bytes too after a shrink
    const char* buffer = text.data();
    const size_t capacity = text.capacity();
    platform::Cleanse(text);
    EXPECT_TRUE(text.empty());
    // The buffer still belongs to `text` (clear keeps the capacity), so reading it is sound.
    ASSERT_EQ(text.data(), buffer);
    EXPECT_TRUE(AllZero(buffer, capacity)) << secret.size();
  }
}

TEST(Secrets, SecretBytesWipeWhatTheyDropWhenTruncated) {
  platform::SecretBytes bytes(64);
  std::fill(bytes.data(), bytes.data() + 64, 0x5a);
  const unsigned char* start = bytes.data();
  bytes.Truncate(16);
  EXPECT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes.data(), start);  // shrinking never moves the key material elsewhere
  EXPECT_TRUE(AllZero(reinterpret_cast<const char*>(start) + 16, 48));
  EXPECT_EQ(start[15], 0x5a);
}

TEST(Paths, FixedWindowsFoldersLandUnderTheDriveRoot) {
  struct Case {
    const char* windows;
    const char* mapped;
  };
  const std::vector<Case> cases = {
      {"C:\\VELMORA\\LOG", "/srv/root/VELMORA/LOG"},
      {"C:\\Velmora\\Schemas\\NFe", "/srv/root/Velmora/Schemas/NFe"},
      {"c:\\\\double\\\\slashes", "/srv/root/double//slashes"},
      {"\\no\\drive", "/srv/root/no/drive"},
  };
  ASSERT_EQ(setenv("ZANDOVA_DRIVE_ROOT", "/srv/root", 1), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MapWindowsPath(c.windows), std::filesystem::path(c.mapped)) << c.windows;
  }
  unsetenv("ZANDOVA_DRIVE_ROOT");
  EXPECT_EQ(platform::MapWindowsPath("C:\\VELMORA\\LOG"), std::filesystem::path("/VELMORA/LOG"));
}

TEST(Regional, BrazilianSettingsReadAsABrazilianMachinePrints) {
  const platform::Regional br = platform::Regional::FromLocale("pt_BR.UTF-8");
  EXPECT_EQ(br.decimal_separator, ',');
  EXPECT_EQ(br.thousands_separator, '.');
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(br.ShortDate(t), "14/12/2026");
  EXPECT_EQ(br.LongTime(t), "09:05:07");
  EXPECT_EQ(br.month_names[2], "março");
}

}  // namespace
