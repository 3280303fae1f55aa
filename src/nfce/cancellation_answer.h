// The answer of a cancellation: the authority's first event result as sixteen CRLF lines.
#pragma once

#include <string>

#include "fiscal/webservice/webservice.h"
#include "platform/regional.h"

namespace nfce {

// "2024-03-25T14:05:09-03:00" as the machine's regional short date, a blank and its long time
// ("25/03/2024 14:05:09" in Brazil), the wall clock the authority wrote; the time is left out at
// exactly midnight. A text that is no such date comes back unchanged.
std::string DataHoraRegional(const std::string& xml_date_time, const platform::Regional& regional);

// {"Id":..., ..., "xmlEvento":...} one member per line, CR LF after every line; values as JSON
// string content, the procEventoNFe through EscaparJson and only when the event was registered
// (135, 136, 155).
std::string CancellationAnswer(const fiscal::EventResult& evento, const std::string& procEventoNFe,
                               const platform::Regional& regional);

}  // namespace nfce
