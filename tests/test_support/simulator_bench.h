// The certificate bench with the tax-authority simulator over mutual TLS trusting its
// authority: what a suite that issues, cancels or sends notes in-process stands on. One per
// suite, as starting the simulator and making certificates take a while; it ends the simulator
// and removes its folder.
#pragma once

#include <string>
#include <vector>

#include "test_support/certificate_bench.h"
#include "test_support/webservice_fixture.h"

namespace test_support {

class SimulatorBench : public CertificateBench {
 public:
  // `simulator_args` as the simulator's command line takes them (its faults, delays,
  // environment).
  explicit SimulatorBench(const std::vector<std::string>& simulator_args = {})
      : simulator_(ca(), Source() / "data/schemas", simulator_args) {}

  fiscal::testing::SimulatorProcess& simulator() { return simulator_; }
  const fiscal::testing::SimulatorProcess& simulator() const { return simulator_; }

 private:
  fiscal::testing::SimulatorProcess simulator_;
};

}  // namespace test_support
