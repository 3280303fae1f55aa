// TZandova: the service object. It owns the one TAPI and maps the service manager's start,
// pause, continue and stop onto it.
#pragma once

#include <memory>
#include <string>

#include "api/request_log.h"
#include "api/tapi.h"

namespace service {

class TZandova {
 public:
  // `address` and `origins`: where it listens and which web pages may call it.
  TZandova(api::RouteTable routes, api::RequestLogger& logger, const platform::Clock& clock,
           int port, std::string address = "0.0.0.0", api::OriginPolicy origins = {});
  ~TZandova();

  // Creates the API and listens; throws platform::UserError when the port cannot be bound.
  void ServiceStart();
  void ServicePause();
  // Listens again after a pause, so a continued service really serves.
  void ServiceContinue();
  void ServiceStop();

  api::TAPI* API() const { return api_.get(); }

 private:
  api::RouteTable routes_;
  api::RequestLogger& logger_;
  const platform::Clock& clock_;
  int port_;
  std::string address_;
  api::OriginPolicy origins_;
  std::unique_ptr<api::TAPI> api_;
};

}  // namespace service
