// The operator's page and the JSON routes behind it, served only to the page itself on this
// machine (operator_guard.h). The page is plain files in the data folder; the service renders
// no HTML, and the JSON carries everything the page shows.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/operator_status.h"
#include "api/routes.h"
#include "fiscal/document/nfe_settings.h"
#include "json/json.h"
#include "nfce/kept_notes.h"
#include "nfce/month_notes.h"

namespace api {

inline constexpr std::string_view kOperatorPageRoute = "/";
inline constexpr std::string_view kOperatorNotesRoute = "/operador/notas";
inline constexpr std::string_view kOperatorStatusRoute = "/operador/estado";
inline constexpr std::string_view kOperatorXmlRoute = "/operador/xml";
inline constexpr std::string_view kOperatorReprintRoute = "/operador/reimprimir";
inline constexpr std::string_view kOperatorGapsRoute = "/operador/lacunas";
inline constexpr std::string_view kOperatorVoidRoute = "/operador/inutilizar";

struct OperatorSources {
  // Where the page's files are: "operator" in the data folder.
  std::filesystem::path page_dir;
  // The save folders the day's notes are read from, asked on each request.
  std::function<std::vector<std::filesystem::path>()> save_folders;
  // Today's date ("2026-12-14"), for a request that names no day.
  std::function<std::string()> today;
  // The status panel, gathered on each request from what the service holds.
  std::function<OperatorStatus()> status;
  // Prints the consumer receipt of a note's XML on a printer, as the reprint route does: its
  // answer (200 empty). Its failures escape, and the page's reprint route, which takes the
  // reprint route's error style, answers them as that route does (500 {"erro":...}).
  std::function<platform::Answer(const std::string& xml, const std::string& printer)> reprint;
  // The environment the service issues in: the accountant's month and the voided ranges hold
  // only what was issued or voided in it.
  fiscal::TaxEnvironment ambiente = fiscal::TaxEnvironment::taProducao;
  // Remembers what the notes' files said, across requests; one of the routes' own when none.
  std::shared_ptr<nfce::MonthNotesReader> notes_reader{};
  // Voids a range of skipped numbers from the request's JSON body, as nfce::VoidNumbers
  // answers; none leaves the route out.
  std::function<platform::Answer(const json::Value& body)> void_numbers{};
};

// Adds GET "/" (the page), the page's script and style sheet under "/operador/",
// GET kOperatorNotesRoute?dia=yyyy-mm-dd (today without one; 400 for a day that is not one),
// GET kOperatorStatusRoute (OperatorStatusJson), GET kOperatorXmlRoute?chave=<44 digits> (the
// note's nfeProc when kept, else its signed note, as a download; 400 for a key that is not one,
// 404 for one not kept), POST kOperatorReprintRoute {"chave":...,"impressora":...} (the
// receipt printed again from the kept XML) and the month for the accountant
// (operator_month.h). The day's list and the month read the notes through one reader, which
// remembers what it read for the next request. AddGapRoutes: GET kOperatorGapsRoute (the
// numbers skipped this month and last, and the ranges voided: nfce::NumberingGapsJson) and
// POST kOperatorVoidRoute (OperatorSources::void_numbers).
void AddOperatorRoutes(RouteTable& routes, OperatorSources sources);

// The kept note an operator's request names by its key, or the answer that it has none: 400
// for a key that is not one, 404 for one no folder holds.
struct FoundNote {
  std::optional<nfce::KeptNote> note;
  platform::Answer refusal;
};
FoundNote FindOperatorNote(const std::vector<std::filesystem::path>& folders,
                           const std::string& chave);

}  // namespace api
