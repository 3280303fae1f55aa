// The month for the accountant: one zip of every authorized NFC-e of a month with its events,
// the number ranges voided in it, and a summary a Brazilian spreadsheet opens as it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/document/nfe_settings.h"
#include "nfce/month_notes.h"
#include "platform/zip_writer.h"

namespace nfce {

inline constexpr std::string_view kMonthSummaryHeader = "Chave;Número;Série;Data;Total;Situação";

// Writes into `zip`, from the save folders, for `month` ("2026-12") and the environment the
// service issues in (a trial note or voiding has no place among real ones, nor the reverse):
// - `resumo-<month>.csv`: UTF-8 with its byte-order mark, ';' between fields, CRLF lines:
//   kMonthSummaryHeader, then one line per authorized note (series and number in order; the
//   issuer's date and time, "14/12/2026 09:00:00"; the total as "1.234,50"; "Autorizada",
//   "Autorizada fora de prazo" or "Cancelada"), then one per voided range ("Inutilizada", the
//   range's Id for key and "101 a 105" for number);
// - `notas/<key>-procNFe.xml`: each note whose key says it was issued in the month and whose
//   nfeProc is kept (a note not authorized has none and is left out);
// - `eventos/<file>`: those notes' procEventoNFe;
// - `inutilizacoes/<file>`: each procInutNFe the authority registered (dhRecbto) in the month.
// Every file goes into the zip piece by piece. Returns the number of notes.
size_t WriteMonthArchive(MonthNotesReader& reader,
                         const std::vector<std::filesystem::path>& folders, std::string_view month,
                         fiscal::TaxEnvironment ambiente, platform::ZipWriter& zip);

}  // namespace nfce
