// Service lifecycle over TAPI.
#include "service/zandova.h"

namespace service {

// Keeps the settings and creates no TAPI, so API() returns null until ServiceStart. The logger and
// clock are held by reference and must outlive this object.
TZandova::TZandova(api::RouteTable routes, api::RequestLogger& logger, const platform::Clock& clock,
                   int port, std::string address, api::OriginPolicy origins)
    : routes_(std::move(routes)),
      logger_(logger),
      clock_(clock),
      port_(port),
      address_(std::move(address)),
      origins_(std::move(origins)) {}

TZandova::~TZandova() { ServiceStop(); }

void TZandova::ServiceStart() {
  api_ = std::make_unique<api::TAPI>(routes_, logger_, clock_);
  api_->Porta(port_);
  api_->BindTo(address_);
  api_->Origins(origins_);
  api_->Start();
}

void TZandova::ServicePause() {
  if (api_) api_->Stop();
}

void TZandova::ServiceContinue() {
  // Does nothing before a start or after a stop, when api_ is null, or while the API is already
  // listening.
  if (api_ && !api_->Listening()) api_->Start();
}

void TZandova::ServiceStop() {
  if (!api_) return;
  api_->Stop();
  api_.reset();
}

}  // namespace service
