// The one place that knows which subsystem serves which route.
#include "service/wiring.h"

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "api/connectivity_probe.h"
#include "api/operator_cancel.h"
#include "api/operator_routes.h"
#include "fiscal/document/endpoints.h"
#include "fiscal/document/tax_environment.h"
#include "fiscal/signing/certificate.h"
#include "fiscal/signing/schema_validation.h"
#include "fiscal/webservice/webservice.h"
#include "nfce/authority_status.h"
#include "nfce/contingency.h"
#include "nfce/issued_note_routes.h"
#include "nfce/record_keeper.h"
#include "nfce/sale_service.h"
#include "nfce/save_folders.h"
#include "nfce/tnfce.h"
#include "nfce/void_numbers.h"
#include "platform/front_end_routes.h"
#include "platform/paths.h"
#include "report/cups_printer.h"
#include "tickets/printing.h"
#include "tickets/ticket_route.h"
#include "tickets/ticket_table.h"

namespace service {
namespace {

// The machine's date ("2026-12-14"): the day the operator's page shows unless asked another.
std::string LocalDate(const platform::Clock& clock) {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.Now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d", &local));
}

// A ticket route's work; every ticket route has its ticket.
api::RouteWork TicketWork(tickets::Printing& printing, std::string_view route) {
  auto ticket = tickets::FindTicket(route);
  if (!ticket) throw std::logic_error("no ticket for " + std::string(route));
  return tickets::TicketRoute(printing, std::move(*ticket));
}

// The reprint route's own path, with the body it reads: the receipt on `printer` with the
// default margins.
platform::Answer ReprintOn(const nfce::FiscalServices& fiscal, const std::string& xml,
                           const std::string& printer) {
  return nfce::ReprintNote(fiscal, "{\"imp\":{\"margemDir\":0,\"margemEsq\":0,\"nome\":\"" +
                                       json::EscapeString(printer) + "\"},\"xml\":\"" +
                                       json::EscapeString(xml) + "\"}");
}

}  // namespace

ServiceParts::ServiceParts(const platform::Clock& clock, ServiceStatus& status)
    : clock_(clock),
      printer_(std::make_unique<report::CupsPrinter>(stop_printing_.get_token())),
      printing_(std::make_unique<tickets::Printing>(*printer_, clock_, stop_printing_.get_token())),
      certificates_(std::make_unique<fiscal::CertificateCache>(
          fiscal::CertificateOptions::FromEnvironment())),
      schemas_(std::make_unique<fiscal::SchemaCache>()),
      authority_status_(
          std::make_unique<nfce::AuthorityStatus>(nfce::AuthorityStatus::MaxAgeFromEnvironment())),
      // ZANDOVA_CERT_TRANSMISSAO and the credentials systemd gives the service.
      transmission_(std::make_unique<nfce::TransmissionCertificate>(
          clock_, nfce::TransmissionSettings::FromEnvironment())),
      // ZANDOVA_SEFAZ_URL, ZANDOVA_CA_BUNDLE and ZANDOVA_AMBIENTE, read once; the state per note.
      // ZANDOVA_PRAZO_CONTINGENCIA_HORAS too, so that a slip in it stops the start.
      records_(std::make_unique<nfce::RecordKeeper>(
          clock_, *certificates_,
          fiscal::WebServiceTarget::FromEnvironment("", fiscal::ConfiguredEnvironment()),
          nfce::RecordKeeper::Options{
              .deadlines = nfce::ContingencyDeadlines::FromEnvironment(),
              .transmission_certificate =
                  [transmission = transmission_.get()] { return transmission->Get(); }})),
      fiscal_(std::make_unique<nfce::FiscalServices>(nfce::FiscalServices{
          .clock = clock_,
          .certificates = *certificates_,
          .schemas = *schemas_,
          .endpoints = fiscal::EndpointTable::Shipped(),
          .webservice =
              fiscal::WebServiceTarget::FromEnvironment("", fiscal::ConfiguredEnvironment()),
          .printing = printing_.get(),
          .resp_tec = fiscal::RespTec::FromEnvironment(),
          .records = records_.get(),
          // Sent by the record keeper as soon as the authority answers.
          .contingency_pending = [records = records_.get()](
                                     const std::filesystem::path& folder,
                                     const std::string& chave) { records->Pending(folder, chave); },
          .authority_status = authority_status_.get(),
          .authority_failed =
              [&status](std::string_view doing, std::string_view message) {
                status.AuthorityFailed(doing, message);
              }})),
      // ZANDOVA_CONTINGENCIA and its reason and copies, read once.
      sales_(std::make_unique<nfce::SaleService>(
          *fiscal_, *printing_, [] { return api::VerificaConexao(); },
          nfce::ContingencySettings::FromEnvironment())) {
  records_->OnWaitingChanged([&status](size_t waiting) { status.NotesWaiting(waiting); });
}

// The routes go before the workers they hand notes to.
ServiceParts::~ServiceParts() = default;

void ServiceParts::StartWorkers() {
  nfce::TidyNoteSaveFolders();
  records_->Start(nfce::NoteSaveFolders());
  // The page's first list after a start would open every note of the month; it is done now,
  // beside the start, so that the page answers at once. A list asked meanwhile waits for it.
  month_reading_ = std::jthread([reader = notes_reader_, today = LocalDate(clock_)] {
    try {
      reader->Read(nfce::NoteSaveFolders(), nfce::KeyYearMonth(today.substr(0, 7)), today);
    } catch (const std::exception&) {
      // Nothing lost: the page's request reads what this did not.
    }
  });
}

nfce::TransmissionCertificate::Readiness ServiceParts::PendingNotes() {
  return transmission_->Check();
}

api::RouteTable ServiceParts::Routes() {
  api::RouteTable routes;
  for (const std::string_view ticket_route :
       {platform::kOrderRoute, platform::kCounterRoute, platform::kCourierRoute}) {
    routes.Post(ticket_route, TicketWork(*printing_, ticket_route));
  }
  routes.Post(platform::kSaleRoute,
              [&sales = *sales_](const json::RequestBody& body) { return sales.Sell(body); });
  routes.Post(platform::kReprintRoute, [&fiscal = *fiscal_](const std::string& body) {
    return nfce::ReprintNote(fiscal, body);
  });
  routes.Post(platform::kCancelRoute, [&fiscal = *fiscal_](const std::string& body) {
    return nfce::CancelNote(fiscal, body);
  });
  api::AddOperatorRoutes(
      routes,
      {.page_dir = platform::DataDir() / "operator",
       .save_folders = nfce::NoteSaveFolders,
       .today = [&clock = clock_] { return LocalDate(clock); },
       .status = [this] { return Status(); },
       .reprint = [&fiscal = *fiscal_](
                      const std::string& xml,
                      const std::string& printer) { return ReprintOn(fiscal, xml, printer); },
       .ambiente = fiscal_->webservice.ambiente,
       .notes_reader = notes_reader_,
       .void_numbers =
           [&fiscal = *fiscal_, &clock = clock_, reader = notes_reader_](const json::Value& body) {
             return nfce::VoidNumbers(fiscal, nfce::NoteSaveFolders(), *reader, LocalDate(clock),
                                      body);
           }});
  api::AddOperatorCancelRoutes(
      routes, {.save_folders = nfce::NoteSaveFolders,
               .certificate_dir = fiscal::CertificateOptions::FromEnvironment().folder,
               .cancel = [&fiscal = *fiscal_](const std::string& body) {
                 return nfce::CancelNote(fiscal, body);
               }});
  return routes;
}

api::OperatorStatus ServiceParts::Status() const {
  api::OperatorStatus status{.ambiente = fiscal_->webservice.ambiente,
                             .version = ZANDOVA_VERSION,
                             .now = clock_.Now(),
                             .uptime = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - started_),
                             .authorities = authority_status_->Latest(),
                             .waiting_notes = records_->Waiting()};
  try {
    status.queues = printer_->Queues();
  } catch (const std::exception& e) {
    status.queues_failure = e.what();
  }
  for (const auto& entry : certificates_->Entries()) {
    if (!entry.certificate) continue;
    status.certificates.push_back({.file = std::filesystem::path(entry.path).filename().string(),
                                   .cnpj = entry.certificate->Cnpj(),
                                   .not_after = entry.certificate->NotAfter()});
  }
  return status;
}

}  // namespace service
