// The failure type whose message is what the client reads.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace platform
