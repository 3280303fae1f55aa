// The operator's download of a month for the accountant.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/routes.h"
#include "fiscal/document/nfe_settings.h"
#include "nfce/month_notes.h"

namespace api {

inline constexpr std::string_view kOperatorMonthRoute = "/operador/mes";

// Adds GET kOperatorMonthRoute?mes=yyyy-mm (this month without one; 400 for a month that is
// not one): the month's zip (nfce/month_archive.h) as the download `nfce-<yyyy-mm>.zip`, written
// into a temporary file and sent from it. A month without notes gets a zip holding only the
// summary's header line. Only what was issued or voided in `ambiente` goes in.
void AddOperatorMonthRoute(RouteTable& routes,
                           std::function<std::vector<std::filesystem::path>()> save_folders,
                           std::function<std::string()> today, fiscal::TaxEnvironment ambiente,
                           std::shared_ptr<nfce::MonthNotesReader> reader);

}  // namespace api
