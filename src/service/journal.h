// Lines for the journal from the service's own threads. Under systemd (JOURNAL_STREAM set) a
// line carries its priority as journald reads it ("<3>" error, "<4>" warning), so that
// `journalctl -p warning -u zandova` finds what is wrong; run by hand it goes to the console.
#pragma once

#include <string_view>

namespace service {

enum class Priority { kError = 3, kWarning = 4, kInfo = 6 };

// One whole line per call, written at once, so lines of different threads never mix.
void Journal(Priority priority, std::string_view text);

}  // namespace service
