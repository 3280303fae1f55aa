// Starts and stops the simulator; builds test notes with valid access keys.
#include "test_support/webservice_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "fiscal/document/issuer_time.h"
#include "fiscal/document/qr_code.h"

namespace fiscal::testing {
namespace {

// The code of the sale in examples/, under identifier 1 too.
constexpr std::string_view kExampleCsc = "G8H2K4M6P8R1T3V5X7Z9B2D4F6J8L1N3";

void ReplaceFirst(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("test note without " + from);
  text.replace(at, from.size(), to);
}

int CheckDigit(const std::string& body) {
  int sum = 0;
  int weight = 2;
  for (size_t i = body.size(); i-- > 0; weight = weight == 9 ? 2 : weight + 1) {
    sum += (body[i] - '0') * weight;
  }
  return sum % 11 < 2 ? 0 : 11 - sum % 11;
}

}  // namespace

std::string WithCheckDigit(const std::string& first_43) {
  return first_43 + std::to_string(CheckDigit(first_43));
}

std::string ReadTestText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path SimulatorProcess::Executable() {
  if (const char* env = std::getenv("ZANDOVA_SEFAZ_SIM"); env && *env) return env;
  const std::filesystem::path binary = ZANDOVA_BINARY_DIR;
  for (const auto& candidate : {binary / "tools/sefaz-sim/sefaz-sim", binary / "sefaz-sim"}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return binary / "tools/sefaz-sim/sefaz-sim";
}

SimulatorProcess::SimulatorProcess(TestCa& ca, const std::filesystem::path& schemas,
                                   const std::vector<std::string>& extra_args) {
  ca_pem_ = ca.CertPem();
  const auto server = ca.IssueServer();
  std::vector<std::string> args{
      Executable().string(), "--cert", server.cert_pem.string(), "--key", server.key_pem.string(),
      "--client-ca", ca.CertPem().string(), "--schemas", schemas.string(),
      // The security codes of the sample sales, so that their QR codes' hashes are checked.
      "--csc",
      "2=0123456789ABCDEF0123,1=" + std::string(kTestCsc) + ",1=" + std::string(kExampleCsc)};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  const bool started = out && std::fscanf(out, "PORT %d CONTROL %d", &port_, &control_port_) == 2;
  if (out) fclose(out);
  if (!started) throw std::runtime_error("sefaz-sim did not start: " + args.front());
}

SimulatorProcess::~SimulatorProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void SimulatorProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string SimulatorProcess::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void SimulatorProcess::SetFault(const std::string& mode, const CertificateFiles& client) const {
  Control("/control/fault", mode, client);
}

void SimulatorProcess::SetCancelDeadline(std::chrono::seconds deadline,
                                         const CertificateFiles& client) const {
  Control("/control/cancel-deadline", std::to_string(deadline.count()), client);
}

void SimulatorProcess::SetService(const std::string& mode) const {
  std::string output;
  const int status =
      RunProgram({"curl", "-sS", "-f", "--data", mode,
                  "http://127.0.0.1:" + std::to_string(control_port_) + "/control/service"},
                 &output);
  if (status != 0) throw std::runtime_error("sefaz-sim refused service " + mode + ": " + output);
}

void SimulatorProcess::RejectOnArrival(const std::string& key, int cStat) const {
  std::string output;
  const int status =
      RunProgram({"curl", "-sS", "-f", "--data", key + " " + std::to_string(cStat),
                  "http://127.0.0.1:" + std::to_string(control_port_) + "/control/reject"},
                 &output);
  if (status != 0) throw std::runtime_error("sefaz-sim refused to reject " + key + ": " + output);
}

int SimulatorProcess::TimesReceived(const std::string& key) const {
  std::string output;
  const int status =
      RunProgram({"curl", "-sS", "-f",
                  "http://127.0.0.1:" + std::to_string(control_port_) + "/control/received/" + key},
                 &output);
  if (status != 0) throw std::runtime_error("sefaz-sim did not count " + key + ": " + output);
  return std::stoi(output);
}

void SimulatorProcess::Control(const std::string& path, const std::string& body,
                               const CertificateFiles& client) const {
  std::string output;
  const int status = RunProgram(
      {"curl", "-sS", "-f", "--cacert", ca_pem_.string(), "--cert", client.cert_pem.string(),
       "--key", client.key_pem.string(), "--data", body, Url(path)},
      &output);
  if (status != 0)
    throw std::runtime_error("sefaz-sim refused " + path + " " + body + ": " + output);
}

std::string TestNote(int nNF, const std::string& cNF, bool spoil_digit) {
  std::string note =
      ReadTestText(std::filesystem::path(ZANDOVA_TEST_DATA_DIR) / "fiscal/crypto/nfce_minimal.xml");
  // Issued now, as the authority refuses a note issued more than five minutes ago.
  const auto now = std::chrono::system_clock::now();
  char number[16];
  std::snprintf(number, sizeof number, "%09d", nNF);
  const std::string body =
      "35" + IssuerYearMonth(35, now) + "1122233300018165001" + std::string(number) + "1" + cNF;
  const int digit = (CheckDigit(body) + (spoil_digit ? 1 : 0)) % 10;
  const std::string key = body + std::to_string(digit);
  const std::string old_key = "35250711222333000181650010000001231839204610";
  ReplaceFirst(note, old_key, key);
  ReplaceFirst(note, "2025-07-15T12:34:56-03:00", IssuerDateTime(35, now));
  ReplaceFirst(note, "<nNF>123</nNF>", "<nNF>" + std::to_string(nNF) + "</nNF>");
  ReplaceFirst(note, "<cNF>83920461</cNF>", "<cNF>" + cNF + "</cNF>");
  ReplaceFirst(note, "<cDV>0</cDV>", "<cDV>" + std::to_string(digit) + "</cDV>");
  // The QR code of the new key, with the security code the simulator knows as identifier 1.
  ReplaceFirst(note, old_key + "|2|2|1|F827163059F65140D2FD04403372701EA40B439A",
               key + "|2|2|1|" + QrCodeHash(key, 2, "1", kTestCsc));
  return note;
}

std::string KeyOfNote(const std::string& note) {
  const size_t at = note.find("Id=\"NFe");
  return at == std::string::npos ? std::string{} : note.substr(at + 7, 44);
}

std::string TestCancelEvent(const std::string& key, const std::string& nProt,
                            const std::string& xJust) {
  return "<evento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><infEvento "
         "Id=\"ID110111" +
         key + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chNFe>" + key +
         "</chNFe><dhEvento>2025-07-15T12:50:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
         "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
         "<descEvento>Cancelamento</descEvento><nProt>" +
         nProt + "</nProt><xJust>" + xJust + "</xJust></detEvento></infEvento></evento>";
}

}  // namespace fiscal::testing
