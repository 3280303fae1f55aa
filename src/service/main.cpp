// Program entry: registers or removes the service, runs a tool for people, or serves in the
// foreground (as systemd runs it) until SIGTERM or SIGINT.
#include <signal.h>
#include <sys/resource.h>
#include <syslog.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "api/bind_address.h"
#include "api/origin_policy.h"
#include "api/request_log.h"
#include "fiscal/document/resp_tec.h"
#include "fiscal/document/tax_environment.h"
#include "nfce/dry_run.h"
#include "nfce/transmission_certificate.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/regional.h"
#include "platform/regional_in_force.h"
#include "service/command_line.h"
#include "service/journal.h"
#include "service/journaled_routes.h"
#include "service/service_status.h"
#include "service/systemd_unit.h"
#include "service/wiring.h"
#include "service/zandova.h"
#include "tickets/preview.h"

namespace {

constexpr const char* kServiceName = "Zandova";

int Register(const service::CommandLine& line) {
  const bool install = line.install;
  try {
    if (install) {
      service::InstallService(platform::ExecutablePath());
    } else {
      service::UninstallService(platform::ExecutablePath());
    }
  } catch (const std::exception& e) {
    std::cerr << "Service \"" << kServiceName << "\" failed to "
              << (install ? "install" : "uninstall") << " with error: \"" << e.what() << "\"\n";
    return 1;
  }
  if (!line.silent) {
    std::cout << (install ? "Service installed successfully" : "Service uninstalled successfully")
              << "\n";
  }
  // Shown even with /silent: without the user, or the regional settings the unit names, the
  // service cannot start. A unit written to another folder (a package being built, tests) is
  // not for this machine.
  if (install && platform::EnvOr("ZANDOVA_UNIT_DIR", "").empty()) {
    for (const std::string& notice :
         {service::MissingUserNotice(), service::MissingLocaleNotice()}) {
      if (!notice.empty()) std::cerr << notice << "\n";
    }
  }
  return 0;
}

// The server holds up to a thousand client connections; the usual soft limit of 1024 open
// files would be too few beside the log files, the printers and the tax authority's sockets.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

bool Loopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1";
}

// What a technician needs to know from the journal about how the service was started: the
// regional settings amounts and dates are read with, where it listens, which web pages may
// call it, where certificates may come from, and whether pending notes go out by themselves.
void StartUpLines(const platform::RegionalInForce& regional, const std::string& address,
                  const nfce::TransmissionCertificate::Readiness& pending_notes) {
  using service::Journal;
  using service::Priority;
  Journal(Priority::kInfo, platform::DescribeRegionalSettings(regional));
  if (regional.settings.decimal_separator != ',') {
    Journal(Priority::kWarning,
            "amounts sent as text with a decimal comma (\"89,90\") are refused with these "
            "regional settings; set LANG=pt_BR.UTF-8 in /etc/zandova/zandova.conf");
  }
  const bool network = !Loopback(address);
  Journal(Priority::kInfo, "Listening address " + address +
                               (network ? ": reachable from the network" : ": this machine only"));
  const std::string origins = platform::EnvOr("ZANDOVA_ALLOWED_ORIGINS", "");
  const bool any_origin = !api::OriginPolicy::FromEnvironment().Restricted();
  Journal(Priority::kInfo, any_origin ? "Origins: any web page may call (no "
                                        "ZANDOVA_ALLOWED_ORIGINS)"
                                      : "Origins: only " + origins);
  const std::string certificates = platform::EnvOr("ZANDOVA_CERT_DIR", "");
  if (certificates.empty()) {
    Journal(Priority::kInfo, "Certificates: any file a request names (no ZANDOVA_CERT_DIR)");
  } else {
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(certificates, ec);
    Journal(folder ? Priority::kInfo : Priority::kWarning,
            "Certificates: only below " + certificates +
                (folder ? "" : " (no such folder: every certificate is refused)"));
  }
  Journal(pending_notes.warning ? Priority::kWarning : Priority::kInfo, pending_notes.text);
  if (network && any_origin) {
    Journal(Priority::kWarning,
            "any web page, on this machine or on another one of the network, can print, issue "
            "and cancel: list the front ends' origins in ZANDOVA_ALLOWED_ORIGINS, and set "
            "ZANDOVA_BIND=127.0.0.1 when the front end runs on this machine "
            "(/etc/zandova/zandova.conf)");
  }
}

int Serve() {
  // Control signals are taken by this thread alone; every thread started later inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  RaiseOpenFileLimit();

  // Before anything else: a mistyped environment must not issue notes at all, and amounts must
  // not be read with settings other than the ones named.
  fiscal::TaxEnvironment ambiente;
  std::string address;
  platform::RegionalInForce regional;
  try {
    ambiente = fiscal::ConfiguredEnvironment();
    fiscal::RespTec::FromEnvironment();  // a half-done technical responsible stops the start
    address = api::BindAddress(platform::EnvOr("ZANDOVA_BIND", ""));
    regional = platform::CheckedRegionalSettings();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  const platform::SystemClock clock;
  api::RequestLogger logger(api::RequestLogger::DefaultProviders(platform::HomeDir()),
                            "access_" + platform::ExecutableStem(), platform::Regional::Current());
  service::ServiceStatus status(clock);
  service::ServiceParts parts(clock, status);
  const auto pending_notes = parts.PendingNotes();
  parts.StartWorkers();
  const int port = std::stoi(platform::EnvOr("ZANDOVA_PORT", "1115"));
  service::TZandova zandova(service::JournaledRoutes(parts.Routes()), logger, clock, port, address,
                            api::OriginPolicy::FromEnvironment());
  try {
    zandova.ServiceStart();
  } catch (const std::exception& e) {
    const std::string message = std::string("Service failed on start: ") + e.what();
    openlog(kServiceName, LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s", message.c_str());
    closelog();
    std::cerr << message << "\n";
    return 1;
  }
  StartUpLines(regional, address, pending_notes);
  const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
  const std::string where = host + ":" + std::to_string(zandova.API()->BoundPort());
  std::cout << fiscal::EnvironmentDescription(ambiente) << "\n"
            << kServiceName << " listening on port " << zandova.API()->BoundPort() << std::endl;
  status.Listening(where);

  while (true) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    if (received == SIGUSR1) {
      zandova.ServicePause();
      status.Paused();
      service::Journal(service::Priority::kInfo, "Paused: not listening until continued");
    } else if (received == SIGUSR2) {
      try {
        zandova.ServiceContinue();
        status.Listening(where);
        service::Journal(service::Priority::kInfo, "Continued: listening on " + where);
      } catch (const std::exception& e) {
        service::Journal(service::Priority::kError,
                         std::string("Continue failed, still paused: ") + e.what());
      }
    } else {
      break;
    }
  }
  // Listening ends first, so that no new order starts; then nothing waits for a printer, so
  // that the orders under way end (their jobs cancelled) within moments, whatever the printers do.
  status.Stopping();
  zandova.ServicePause();
  parts.StopPrinting();
  zandova.ServiceStop();
  return 0;  // the logger flushes its queue as it goes out of scope
}

}  // namespace

int main(int argc, char** argv) {
  const service::CommandLine line =
      service::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.install || line.uninstall) return Register(line);
  if (!line.preview.empty()) {
    return tickets::RunPreview(line.preview[0], line.preview[1], line.preview[2]);
  }
  if (!line.nfce_xml.empty()) return nfce::RunNfceXml(line.nfce_xml);
  if (!line.systemd_unit.empty()) {
    std::cout << service::UnitFileText(line.systemd_unit);
    return 0;
  }
  if (!line.unknown.empty()) {
    std::cerr << "Unknown argument: " << line.unknown << "\n"
              << "Usage: Zandova [/install | /uninstall] [/silent]\n"
              << "       Zandova --preview <route> <body.json> <out.png|out.pdf|out.bin>\n"
              << "       Zandova --nfce-xml <sale.json>\n"
              << "       Zandova --systemd-unit <installed executable path>\n";
    return 2;
  }
  return Serve();
}
