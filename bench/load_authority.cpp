// The tax-authority simulator for the load script (bench/load.sh): a throw-away CA, the
// simulator's server certificate and a client certificate for the sample sale's CNPJ, made in
// the folder given. Prints the variables the script needs, one "name=value" a line, then keeps
// the simulator up until SIGTERM.
// With --certificates it makes the certificates only, prints where they are (and the server's
// certificate and key) and ends: the kill drill (bench/kill_drill.py) runs the simulator itself,
// to kill it and start it again on its state folder.
// Usage: load_authority <folder> [--certificates]
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "test_support/certificate_fixture.h"
#include "test_support/webservice_fixture.h"

int main(int argc, char** argv) {
  const bool certificates_only = argc == 3 && std::string(argv[2]) == "--certificates";
  if (argc != 2 && !certificates_only) {
    std::cerr << "usage: load_authority <folder> [--certificates]\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::filesystem::path source = std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "../..";
  try {
    fiscal::testing::TestCa ca(folder / "ca");
    const auto client = ca.Issue({.name = "empresa"});
    if (certificates_only) {
      const auto server = ca.IssueServer();
      std::cout << "ca_pem=" << ca.CertPem().string() << "\npfx=" << client.pfx.string()
                << "\npassword=" << client.password << "\nserver_cert=" << server.cert_pem.string()
                << "\nserver_key=" << server.key_pem.string()
                << "\nsimulator=" << fiscal::testing::SimulatorProcess::Executable().string()
                << "\nschemas=" << (source / "data/schemas").string() << std::endl;
      return 0;
    }
    fiscal::testing::SimulatorProcess simulator(ca, source / "data/schemas");
    // Taken here only after the simulator is started: it inherits the mask, and must still end
    // on the SIGTERM its destructor sends.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::cout << "sefaz_url=" << simulator.Url() << "\nca_pem=" << ca.CertPem().string()
              << "\npfx=" << client.pfx.string() << "\npassword=" << client.password << std::endl;
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
