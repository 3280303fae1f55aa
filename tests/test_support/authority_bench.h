// What a test of the fiscal routes through the running service stands on: a throw-away
// certificate authority, the shop's certificate from it, the tax-authority simulator over
// mutual TLS trusting that authority, and the connectivity probe's page, which answers every GET
// with 200 so that sales take the online branch. One per test suite; it ends all of them.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support/certificate_fixture.h"
#include "test_support/temp_dir.h"
#include "test_support/webservice_fixture.h"

namespace test_support {

class AuthorityBench {
 public:
  // The repository's root, where examples/ and data/schemas are.
  static std::filesystem::path Source() {
    return std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../..";
  }

  explicit AuthorityBench(const std::vector<std::string>& simulator_args = {})
      : ca_(folder_.path() / "ca"),
        certificate_(ca_.Issue({.name = "empresa"})),
        simulator_(ca_, Source() / "data/schemas", simulator_args) {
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
  AuthorityBench(const AuthorityBench&) = delete;
  AuthorityBench& operator=(const AuthorityBench&) = delete;

  // A folder of the suite's own, removed with the bench.
  const std::filesystem::path& folder() const { return folder_.path(); }
  fiscal::testing::TestCa& ca() { return ca_; }
  const fiscal::testing::CertificateFiles& certificate() const { return certificate_; }
  fiscal::testing::SimulatorProcess& simulator() { return simulator_; }
  // How many GETs the probe's page has answered.
  int probes() const { return probes_; }

  // "ZANDOVA_PROBE_URL=<the page>".
  std::string OnlineProbe() const {
    return "ZANDOVA_PROBE_URL=http://127.0.0.1:" + std::to_string(page_port_) + "/";
  }
  // The environment of a service that sends its notes to `authority` (the simulator when
  // empty), trusting the bench's authority, with its Windows drive under the bench's folder.
  std::string AuthorityEnvironment(const std::string& authority = {}) const {
    return "ZANDOVA_SEFAZ_URL=" + (authority.empty() ? simulator_.Url() : authority) +
           " ZANDOVA_CA_BUNDLE=" + ca_.CertPem().string() +
           " ZANDOVA_DRIVE_ROOT=" + (folder_.path() / "drive").string();
  }

 private:
  TempDir folder_;
  fiscal::testing::TestCa ca_;
  fiscal::testing::CertificateFiles certificate_;
  fiscal::testing::SimulatorProcess simulator_;
  httplib::Server page_;
  int page_port_ = 0;
  std::thread serving_;
  std::atomic<int> probes_{0};
};

}  // namespace test_support
