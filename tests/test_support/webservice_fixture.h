// The simulator as a child process on an ephemeral loopback port, and test notes with valid
// keys. Part of the test_fiscal_fixtures library, beside the certificate fixture it starts from.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/certificate_fixture.h"

namespace fiscal::testing {

class SimulatorProcess {
 public:
  // Starts sefaz-sim with a server certificate from `ca`, trusting client certificates of
  // `ca` only. Throws std::runtime_error when it does not come up.
  SimulatorProcess(TestCa& ca, const std::filesystem::path& schemas,
                   const std::vector<std::string>& extra_args = {});
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // Ends it at once with SIGKILL, as a crash would, and waits for it.
  void Kill();

  int Port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path = "") const;
  // Changes the fault of every later authorization ("none" clears it), through the curl
  // command with a client certificate of the CA. Throws std::runtime_error on failure.
  void SetFault(const std::string& mode, const CertificateFiles& client) const;
  // Changes how long after its authorization a note may be cancelled (501 past it).
  void SetCancelDeadline(std::chrono::seconds deadline, const CertificateFiles& client) const;
  // Takes the authority down or brings it back, keeping what it authorized: "108" or "109"
  // (paralysed: the status service answers that code, every other service HTTP 503),
  // "refuse" (connections to its port refused) or "normal". Through the simulator's plain
  // loopback control port, which stays up meanwhile. Throws std::runtime_error on failure.
  void SetService(const std::string& mode) const;
  // Has the note of `key` rejected with `cStat` whenever it arrives (a code the simulator
  // knows the reason of, such as 750), and says how many times it arrived so far. Through
  // the control port; throw std::runtime_error on failure.
  void RejectOnArrival(const std::string& key, int cStat) const;
  int TimesReceived(const std::string& key) const;

  // The built executable: ZANDOVA_SEFAZ_SIM when set, else under ZANDOVA_BINARY_DIR.
  static std::filesystem::path Executable();

 private:
  void Control(const std::string& path, const std::string& body,
               const CertificateFiles& client) const;

  pid_t pid_ = -1;
  int port_ = 0;
  int control_port_ = 0;
  std::filesystem::path ca_pem_;
};

// The security code of the sample notes under identifier 1, which the simulator is given.
inline constexpr std::string_view kTestCsc = "A1B2C3D4E5F6G7H8I9J0K1L2M3N4O5P6Q7R8";

// The first 43 digits of an access key followed by their check digit.
std::string WithCheckDigit(const std::string& first_43);
// The minimal NFC-e of the test data under another number and cNF, its key and check digit
// redone (or spoilt on purpose). Unsigned.
std::string TestNote(int nNF, const std::string& cNF = "83920461", bool spoil_digit = false);
std::string KeyOfNote(const std::string& note);
// An unsigned cancellation event (110111, sequence 1) of the test issuer.
std::string TestCancelEvent(const std::string& key, const std::string& nProt,
                            const std::string& xJust = "PEDIDO CANCELADO PELO CLIENTE");
std::string ReadTestText(const std::filesystem::path& file);

}  // namespace fiscal::testing
