// Info lines go to standard output (where "listening on port" has always been), warnings and
// errors to standard error; both are the journal under systemd.
#include "service/journal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace service {

void Journal(Priority priority, std::string_view text) {
  const char* stream_variable = std::getenv("JOURNAL_STREAM");
  const bool journald = stream_variable != nullptr && *stream_variable != '\0';
  std::string line;
  if (journald) {
    line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  } else if (priority == Priority::kError) {
    line = "error: ";
  } else if (priority == Priority::kWarning) {
    line = "warning: ";
  }
  line.append(text);
  line += '\n';
  FILE* stream = priority == Priority::kInfo ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace service
