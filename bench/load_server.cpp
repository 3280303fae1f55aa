// The service's HTTP layer and ticket routes over a printer backend that only counts its jobs,
// for the load script (bench/load.sh): what is measured is the server, not CUPS. With
// ZANDOVA_SEFAZ_URL set, /pedido/nfce issues notes there as the service does (probe at
// ZANDOVA_PROBE_URL, extra CA in ZANDOVA_CA_BUNDLE), receipts on the same counting printer.
// Usage: load_server <home folder>; prints "listening on port N", serves until SIGTERM.
#include <signal.h>

#include <atomic>
#include <iostream>

#include "api/connectivity_probe.h"
#include "api/request_log.h"
#include "api/tapi.h"
#include "fiscal/document/endpoints.h"
#include "fiscal/document/tax_environment.h"
#include "fiscal/signing/certificate.h"
#include "fiscal/signing/schema_validation.h"
#include "fiscal/webservice/webservice.h"
#include "nfce/sale_service.h"
#include "nfce/tnfce.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/regional.h"
#include "report/printer_backend.h"
#include "tickets/printing.h"
#include "tickets/ticket_route.h"
#include "tickets/ticket_table.h"

namespace {

class CountingPrinter final : public report::PrinterBackend {
 public:
  std::vector<std::string> Destinations() override { return {"Cozinha", "Balcao", "Caixa"}; }
  std::string DefaultDestination() override { return "Cozinha"; }
  void Print(const std::string&, const report::PrintJob&) override { ++jobs_; }
  long jobs() const { return jobs_; }

 private:
  std::atomic<long> jobs_{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: load_server <home folder>\n";
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const platform::SystemClock clock;
  CountingPrinter printer;
  tickets::Printing printing(printer, clock);
  fiscal::CertificateCache certificates(fiscal::CertificateOptions::FromEnvironment());
  fiscal::SchemaCache schemas;
  const nfce::FiscalServices fiscal{
      .clock = clock,
      .certificates = certificates,
      .schemas = schemas,
      .endpoints = fiscal::EndpointTable::Shipped(),
      .webservice = fiscal::WebServiceTarget::FromEnvironment("", fiscal::ConfiguredEnvironment()),
      .printing = &printing};
  {
    api::RequestLogger logger(api::RequestLogger::DefaultProviders(argv[1]), "access_load",
                              platform::Regional::Current());
    api::RouteTable routes;
    for (const std::string_view route : {platform::kOrderRoute, platform::kCounterRoute}) {
      routes.Post(route, tickets::TicketRoute(printing, *tickets::FindTicket(route)));
    }
    const nfce::SaleService sales(fiscal, printing, [] { return api::VerificaConexao(); }, {});
    if (!platform::EnvOr("ZANDOVA_SEFAZ_URL", "").empty()) {
      routes.Post(platform::kSaleRoute,
                  [&sales](const json::RequestBody& body) { return sales.Sell(body); });
    }
    api::TAPI api(std::move(routes), logger, clock);
    api.Porta(0);
    api.Start();
    std::cout << "listening on port " << api.BoundPort() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
  }
  std::cout << "printed " << printer.jobs() << " jobs" << std::endl;
  return 0;
}
