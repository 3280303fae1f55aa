// The operator's routes.
#include "api/operator_routes.h"

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "api/operator_month.h"
#include "fiscal/webservice/webservice_save_folder.h"
#include "json/json.h"
#include "nfce/day_notes.h"
#include "nfce/numbering_gaps.h"
#include "platform/front_end_routes.h"

namespace api {
namespace {

struct PageFile {
  std::string_view route;
  std::string_view file;
  std::string_view content_type;
};

constexpr PageFile kPageFiles[] = {
    {kOperatorPageRoute, "index.html", "text/html; charset=utf-8"},
    {"/operador/pagina.js", "pagina.js", "text/javascript; charset=utf-8"},
    {"/operador/pagina.css", "pagina.css", "text/css; charset=utf-8"},
};

std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Route OperatorGet(std::string_view path, RouteHandler handler) {
  return {.method = "GET",
          .path = std::string(path),
          .audience = Audience::Operator,
          .error_body = platform::ErrorBody::Json,
          .waits_on_authority = false,
          .handler = std::move(handler)};
}

}  // namespace

FoundNote FindOperatorNote(const std::vector<std::filesystem::path>& folders,
                           const std::string& chave) {
  if (!nfce::IsAccessKey(chave)) {
    return {std::nullopt, {400, json::ErrorJson("Chave de acesso inválida: use os 44 dígitos")}};
  }
  auto note = nfce::FindKeptNote(folders, chave);
  if (!note) return {std::nullopt, {404, json::ErrorJson("Nota não encontrada: " + chave)}};
  return {std::move(note), {}};
}

namespace {

// The skipped numbers and the voiding of them.
void AddGapRoutes(RouteTable& routes, const OperatorSources& sources,
                  std::shared_ptr<nfce::MonthNotesReader> reader) {
  routes.Add(OperatorGet(kOperatorGapsRoute, [sources, reader](const RouteRequest&) {
    const auto folders = sources.save_folders();
    const auto voided = nfce::VoidedRanges(folders, sources.ambiente);
    const auto months = nfce::ThisMonthAndLast(sources.today());
    const auto series = nfce::SeriesOfMonths(
        folders, months, nfce::KeysOfOtherEnvironment(*reader, folders, months, sources.ambiente));
    return platform::Answer{200, nfce::NumberingGapsJson(nfce::GapsOf(series, voided), voided)};
  }));
  if (!sources.void_numbers) return;
  routes.Add({.method = "POST",
              .path = std::string(kOperatorVoidRoute),
              .audience = Audience::Operator,
              .error_body = platform::ErrorBody::Json,
              .waits_on_authority = true,
              .handler = [sources](const RouteRequest& request) {
                const auto document = request.body.Document();
                if (!document) {
                  return platform::Answer{400, json::ErrorJson("Corpo JSON inválido")};
                }
                return sources.void_numbers(*document);
              }});
}

}  // namespace

void AddOperatorRoutes(RouteTable& routes, OperatorSources sources) {
  for (const PageFile& page : kPageFiles) {
    routes.Add(
        OperatorGet(page.route, [file = sources.page_dir / page.file,
                                 type = std::string(page.content_type)](const RouteRequest&) {
          std::string text = ReadWhole(file);
          if (text.empty()) {
            return platform::Answer{500,
                                    json::ErrorJson("Arquivo da página ausente: " + file.string())};
          }
          return platform::Answer{200, std::move(text), type};
        }));
  }
  // What the notes' files said, remembered for the next request: the busy month's notes are
  // opened once, not on every load of the page.
  auto reader =
      sources.notes_reader ? sources.notes_reader : std::make_shared<nfce::MonthNotesReader>();
  routes.Add(OperatorGet(kOperatorNotesRoute, [sources, reader](const RouteRequest& request) {
    std::string day = QueryValue(request.query, "dia");
    if (day.empty()) day = sources.today();
    if (!nfce::IsDay(day)) {
      return platform::Answer{400, json::ErrorJson("Dia inválido, use aaaa-mm-dd: " + day)};
    }
    return platform::Answer{
        200, nfce::DayNotesJson(day, nfce::NotesOfDay(*reader, sources.save_folders(), day))};
  }));
  AddOperatorMonthRoute(routes, sources.save_folders, sources.today, sources.ambiente, reader);
  routes.Add(OperatorGet(kOperatorStatusRoute, [sources](const RouteRequest&) {
    return platform::Answer{200, OperatorStatusJson(sources.status())};
  }));
  routes.Add(OperatorGet(kOperatorXmlRoute, [sources](const RouteRequest& request) {
    const std::string chave = QueryValue(request.query, "chave");
    FoundNote found = FindOperatorNote(sources.save_folders(), chave);
    if (!found.note) return found.refusal;
    return platform::Answer{.status = 200,
                            .body = std::move(found.note->xml),
                            .content_type = "application/xml; charset=utf-8",
                            .download_name = found.note->authorized_record
                                                 ? fiscal::ProcFileName(chave)
                                                 : chave + std::string(fiscal::kNoteSuffix)};
  }));
  routes.Add(
      {.method = "POST",
       .path = std::string(kOperatorReprintRoute),
       .audience = Audience::Operator,
       .error_body = platform::FindFrontEndRoute(platform::kReprintRoute)->error_body,
       .waits_on_authority = false,
       .handler = [sources](const RouteRequest& request) {
         const auto document = request.body.Document();
         std::string chave, printer;
         if (!document || !json::TryGetValue(*document, "chave", chave) ||
             !json::TryGetValue(*document, "impressora", printer) || printer.empty()) {
           return platform::Answer{400, json::ErrorJson("Informe a chave da nota e a impressora")};
         }
         const FoundNote found = FindOperatorNote(sources.save_folders(), chave);
         if (!found.note) return found.refusal;
         return sources.reprint(found.note->xml, printer);
       }});
  AddGapRoutes(routes, sources, reader);
}

}  // namespace api
