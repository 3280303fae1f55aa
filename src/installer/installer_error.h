// A failure of the installer: the kind and the message its failure report shows.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace installer {

class InstallerError : public std::runtime_error {
 public:
  InstallerError(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

 private:
  std::string kind_;
};

}  // namespace installer
