// Folders that refuse writes as a real fault would: one made immutable (root ignores permission
// bits, not chattr +i), one on a small file system filled up. Each is undone when it ends.
#pragma once

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

// `folder` (created if missing) can be read but nothing can be created, renamed or removed in it.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    ok_ = std::system(("chattr +i '" + folder_.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~ImmutableFolder() {
    if (ok_) std::system(("chattr -i '" + folder_.string() + "'").c_str());
  }
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::filesystem::path folder_;
  bool ok_ = false;
};

// `folder` (created if missing) on a tmpfs of its own, filled until no byte more fits.
class FullFolder {
 public:
  explicit FullFolder(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    ok_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!ok_) return;
    std::ofstream filler(folder_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
  }
  ~FullFolder() {
    if (ok_) umount2(folder_.c_str(), MNT_DETACH);
  }
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::filesystem::path folder_;
  bool ok_ = false;
};

}  // namespace test_support
