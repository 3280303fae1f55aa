// sefaz-sim: a local HTTPS tax-authority simulator that requires a client certificate.
//
//   sefaz-sim --cert server.crt --key server.key [--client-ca ca.crt] [--port 0]
//             [--schemas DIR] [--fault MODE] [--pending-polls N] [--delay-ms N]
//             [--cancel-deadline-s N] [--t-med SECONDS] [--csc ID=CODE[,ID=CODE...]]
//             [--ambiente 1|2] [--state DIR]
//
// POST /<operation> (NFeAutorizacao4, NFeRetAutorizacao4, NFeConsultaProtocolo4,
// NFeRecepcaoEvento4, NFeStatusServico4); POST /fault/<mode>/<operation> applies a fault to
// that request; POST /control/fault with a mode as body changes the default. Modes: none,
// delay, http500, malformed, queued, late, drop; POST /control/cancel-deadline with seconds as
// body changes the cancellation deadline. Prints "PORT <n>" once listening.
#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "simulator.h"

namespace {

using sefaz_sim::Fault;

struct Arguments {
  std::string cert, key, client_ca, host = "127.0.0.1";
  int port = 0;
  sefaz_sim::Simulator::Options options;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "sefaz-sim: " << problem
            << "\nuso: sefaz-sim --cert server.crt --key server.key [--client-ca ca.crt] "
               "[--port 0] [--schemas DIR] [--fault MODE] [--pending-polls N] [--delay-ms N] "
               "[--cancel-deadline-s N] [--t-med SECONDS] [--csc ID=CODE[,ID=CODE...]] "
               "[--ambiente 1|2] [--state DIR]\n";
  std::exit(2);
}

// "1=CODE,2=OTHER,1=THIRD": identifiers as the QR code writes them, without leading zeros; an
// identifier may come again for another taxpayer's code.
void ParseCscs(const std::string& list, std::map<std::string, std::vector<std::string>>& cscs) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string entry = list.substr(start, end - start);
    const size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) Usage("--csc invalido: " + entry);
    std::string id = entry.substr(0, eq);
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
    cscs[id].push_back(entry.substr(eq + 1));
    start = end + 1;
  }
}

Arguments Parse(int argc, char** argv) {
  Arguments args;
  args.options.schemas = platform::DataDir() / "schemas";
  std::map<std::string, std::string> values;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (!name.starts_with("--") || i + 1 >= argc) Usage("argumento invalido: " + name);
    values[name.substr(2)] = argv[++i];
  }
  for (const auto& [name, value] : values) {
    if (name == "cert")
      args.cert = value;
    else if (name == "key")
      args.key = value;
    else if (name == "client-ca")
      args.client_ca = value;
    else if (name == "port")
      args.port = std::atoi(value.c_str());
    else if (name == "schemas")
      args.options.schemas = value;
    else if (name == "state")
      args.options.state = value;
    else if (name == "pending-polls")
      args.options.pending_polls = std::atoi(value.c_str());
    else if (name == "ambiente") {
      if (value != "1" && value != "2") Usage("ambiente deve ser 1 ou 2: " + value);
      args.options.ambiente = value;
    } else if (name == "delay-ms")
      args.options.delay = std::chrono::milliseconds(std::atoll(value.c_str()));
    else if (name == "cancel-deadline-s")
      args.options.cancel_deadline = std::chrono::seconds(std::atoll(value.c_str()));
    else if (name == "t-med")
      args.options.t_med = std::chrono::seconds(std::atoi(value.c_str()));
    else if (name == "csc")
      ParseCscs(value, args.options.cscs);
    else if (name == "fault") {
      auto fault = sefaz_sim::FaultNamed(value);
      if (!fault) Usage("falha desconhecida: " + value);
      args.options.fault = *fault;
    } else {
      Usage("opcao desconhecida: --" + name);
    }
  }
  if (args.cert.empty() || args.key.empty()) Usage("--cert e --key sao obrigatorios");
  return args;
}

// Any client certificate is accepted unless a CA is named: the simulator is for certificates
// that no real authority issued. One must be presented all the same.
int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

bool SetUpTls(SSL_CTX& ctx, const Arguments& args) {
  if (SSL_CTX_use_certificate_chain_file(&ctx, args.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(&ctx, args.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(&ctx) != 1) {
    return false;
  }
  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
  const int mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  if (args.client_ca.empty()) {
    SSL_CTX_set_verify(&ctx, mode, AcceptAnyCertificate);
    return true;
  }
  if (SSL_CTX_load_verify_locations(&ctx, args.client_ca.c_str(), nullptr) != 1) return false;
  SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(args.client_ca.c_str()));
  SSL_CTX_set_verify(&ctx, mode, nullptr);
  return true;
}

void Answer(const sefaz_sim::Reply& reply, httplib::Response& res) {
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  res.status = reply.status;
  const char* type = "application/soap+xml; charset=utf-8";
  if (!reply.drop) {
    res.set_content(reply.body, type);
    return;
  }
  // Headers go out, then the connection closes: the answer is lost after authorizing.
  res.set_chunked_content_provider(type, [](size_t, httplib::DataSink&) { return false; });
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = Parse(argc, argv);
  std::unique_ptr<sefaz_sim::Simulator> made;
  try {
    made = std::make_unique<sefaz_sim::Simulator>(args.options);
  } catch (const std::exception& e) {
    Usage(e.what());
  }
  sefaz_sim::Simulator& simulator = *made;
  httplib::SSLServer server([&](SSL_CTX& ctx) { return SetUpTls(ctx, args); });
  if (!server.is_valid()) Usage("certificado ou chave do servidor invalidos");
  server.set_read_timeout(std::chrono::seconds(30));

  server.Post(R"(/fault/([a-z0-9]+)/(\w+))",
              [&](const httplib::Request& req, httplib::Response& res) {
                auto fault = sefaz_sim::FaultNamed(req.matches[1].str());
                if (!fault) {
                  res.status = 400;
                  return;
                }
                Answer(simulator.Handle(req.matches[2].str(), req.body, fault), res);
              });
  server.Post("/control/fault", [&](const httplib::Request& req, httplib::Response& res) {
    auto fault = sefaz_sim::FaultNamed(req.body);
    res.status = fault ? 204 : 400;
    if (fault) simulator.SetDefaultFault(*fault);
  });
  server.Post("/control/cancel-deadline", [&](const httplib::Request& req, httplib::Response& res) {
    char* end = nullptr;
    const long long seconds = std::strtoll(req.body.c_str(), &end, 10);
    const bool valid = !req.body.empty() && *end == '\0' && seconds >= 0;
    res.status = valid ? 204 : 400;
    if (valid) simulator.SetCancelDeadline(std::chrono::seconds(seconds));
  });
  server.Post(R"(/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    Answer(simulator.Handle(req.matches[1].str(), req.body, std::nullopt), res);
  });

  const int port = args.port == 0 ? server.bind_to_any_port(args.host)
                                  : (server.bind_to_port(args.host, args.port) ? args.port : -1);
  if (port <= 0) Usage("porta indisponivel");
  std::cout << "PORT " << port << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
