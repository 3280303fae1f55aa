// The month's download: the zip is written whole into a file of its own before the answer
// starts, so that a failure halfway is answered as one (500) instead of a cut download.
#include "api/operator_month.h"

#include "json/json.h"
#include "nfce/month_archive.h"
#include "platform/answer_file.h"
#include "platform/zip_writer.h"

namespace api {

void AddOperatorMonthRoute(RouteTable& routes,
                           std::function<std::vector<std::filesystem::path>()> save_folders,
                           std::function<std::string()> today, fiscal::TaxEnvironment ambiente,
                           std::shared_ptr<nfce::MonthNotesReader> reader) {
  routes.Add(
      {.method = "GET",
       .path = std::string(kOperatorMonthRoute),
       .audience = Audience::Operator,
       .error_body = platform::ErrorBody::Json,
       .waits_on_authority = false,
       .handler = [save_folders = std::move(save_folders), today = std::move(today), ambiente,
                   reader = std::move(reader)](const RouteRequest& request) {
         std::string month = QueryValue(request.query, "mes");
         if (month.empty()) month = today().substr(0, 7);
         if (!nfce::IsMonth(month)) {
           return platform::Answer{400, json::ErrorJson("Mês inválido, use aaaa-mm: " + month)};
         }
         auto file = platform::AnswerFile::Create();
         platform::ZipWriter zip(file->fd());
         nfce::WriteMonthArchive(*reader, save_folders(), month, ambiente, zip);
         zip.Finish();
         return platform::Answer{.status = 200,
                                 .body = {},
                                 .content_type = "application/zip",
                                 .download_name = "nfce-" + month + ".zip",
                                 .file = std::move(file)};
       }});
}

}  // namespace api
