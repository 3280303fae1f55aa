// Mirvello run for real from a scratch installation folder, with a systemctl stand-in on PATH.
#pragma once

#include <filesystem>
#include <string>

namespace installer::testing {

struct MirvelloRun {
  std::string out;     // stdout and stderr together, as a console shows them
  std::string record;  // what the stand-in commands recorded, one line per run
};

// An installation: Mirvello (and optionally a service executable) in `install_dir`, a folder of
// stand-in tools, scratch folders for written and packaged units, and the working folder
// Mirvello is started in.
class Installation {
 public:
  Installation(const std::filesystem::path& root, const std::string& install_folder_name);

  // A script standing in for the service executable: records its path and arguments.
  void AddFakeService();
  // The real service executable.
  void AddRealService();
  // A script standing in for systemctl on PATH: records its arguments.
  void AddFakeSystemctl();
  // The unit a Debian package ships for the service executable of this installation.
  void AddPackagedUnit();

  MirvelloRun Run(const std::string& input) const;

  const std::filesystem::path& install_dir() const { return install_dir_; }
  const std::filesystem::path& work_dir() const { return work_dir_; }
  const std::filesystem::path& unit_dir() const { return unit_dir_; }
  const std::filesystem::path& packaged_unit_dir() const { return packaged_unit_dir_; }

 private:
  std::filesystem::path root_, install_dir_, bin_dir_, unit_dir_, packaged_unit_dir_, work_dir_,
      record_;
};

}  // namespace installer::testing
