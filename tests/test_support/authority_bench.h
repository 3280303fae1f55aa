// What a test of the fiscal routes through the running service stands on: the simulator bench
// (a throw-away certificate authority, the shop's certificate from it, the tax-authority
// simulator over mutual TLS trusting that authority) and the connectivity probe's page, which
// answers every GET with 200 so that sales take the online branch. One per test suite; it ends
// all of them.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support/simulator_bench.h"

namespace test_support {

class AuthorityBench : public SimulatorBench {
 public:
  explicit AuthorityBench(const std::vector<std::string>& simulator_args = {})
      : SimulatorBench(simulator_args) {
    page_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++probes_;
      res.status = 200;
    });
    page_port_ = page_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { page_.listen_after_bind(); });
    while (!page_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~AuthorityBench() {
    page_.stop();
    serving_.join();
  }

  // How many GETs the probe's page has answered.
  int probes() const { return probes_; }

  // "ZANDOVA_PROBE_URL=<the page>".
  std::string OnlineProbe() const {
    return "ZANDOVA_PROBE_URL=http://127.0.0.1:" + std::to_string(page_port_) + "/";
  }
  // The environment of a service that sends its notes to `authority` (the simulator when
  // empty), trusting the bench's authority, with its Windows drive under the bench's folder.
  std::string AuthorityEnvironment(const std::string& authority = {}) const {
    return "ZANDOVA_SEFAZ_URL=" + (authority.empty() ? simulator().Url() : authority) +
           " ZANDOVA_CA_BUNDLE=" + ca().CertPem().string() +
           " ZANDOVA_DRIVE_ROOT=" + (folder() / "drive").string();
  }

 private:
  httplib::Server page_;
  int page_port_ = 0;
  std::thread serving_;
  std::atomic<int> probes_{0};
};

}  // namespace test_support
