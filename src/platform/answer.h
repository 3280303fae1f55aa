// An HTTP answer as the route handlers write it, free of any server library.
#pragma once

#include <string>

namespace platform {

struct Answer {
  int status = 200;  // the server's default when a handler sets none
  std::string body;
};

}  // namespace platform
