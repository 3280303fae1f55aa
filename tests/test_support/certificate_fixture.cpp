// Makes test certificates with the openssl command, so that no key is ever committed.
#include "test_support/certificate_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fiscal::testing {
namespace {

// Throws when the file cannot be opened as well: a failed open leaves the stream in error, and the
// one test after the write sees it.
void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Takes the list by value so that it can put the program's name in front without touching the
// caller's. Any result but 0 throws, including the 127 of a missing openssl and the -1 of a child
// ended by a signal.
void Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::string output;
  if (RunProgram(args, &output) != 0) {
    std::string command;
    for (const auto& a : args) command += a + " ";
    throw std::runtime_error("openssl failed: " + command + "\n" + output);
  }
}

// Settings for `openssl ca`, with absolute paths so that the working directory does not matter.
// `unique_subject = no` lets one CA issue several certificates for the same subject, as Issue does
// for specs sharing a CNPJ. With `copy_extensions = none`, extensions come only from the file Sign
// writes.
std::string CaConfig(const std::filesystem::path& folder) {
  const std::string dir = folder.string();
  return "[ca]\ndefault_ca = test_ca\n"
         "[test_ca]\ndatabase = " +
         dir + "/index.txt\nnew_certs_dir = " + dir +
         "/issued\n"
         "serial = " +
         dir +
         "/serial\ndefault_md = sha256\npolicy = any\n"
         "unique_subject = no\ncopy_extensions = none\nemail_in_dn = no\n"
         "[any]\ncommonName = supplied\n";
}

}  // namespace

// The output goes through a file, not a pipe, so the child cannot block on a full pipe while the
// parent waits for it. Returns the exit status, 127 if the program could not be started, or -1 if
// the fork failed or a signal ended the child.
int RunProgram(const std::vector<std::string>& args, std::string* output) {
  const auto log = MakeTempFolder("run") / "output.txt";
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // execvp needs an array ending in a null pointer. The entries point into `args`, which stays
    // alive until the program is replaced.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) {
    std::ifstream in(log);
    *output = std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::remove_all(log.parent_path());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path MakeTempFolder(const std::string& prefix) {
  // mkdtemp needs the six X at the very end and overwrites them in place, so `pattern` holds the
  // real name afterwards. The caller removes the folder.
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("zandova-" + prefix + "-XXXXXX"));
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// `folder` has been moved from, so the body uses only `folder_`. The database, serial and
// configuration files must exist before the first Sign; the serial is hexadecimal, so certificates
// get 1000, 1001 and so on.
TestCa::TestCa(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_ / "issued");
  cert_pem_ = folder_ / "ca.crt";
  key_pem_ = folder_ / "ca.key";
  WriteText(folder_ / "index.txt", "");
  WriteText(folder_ / "serial", "1000\n");
  WriteText(folder_ / "ca.cnf", CaConfig(folder_));
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_pem_.string(), "-out",
           cert_pem_.string(), "-days", "3650", "-subj", "/CN=AC TESTE ZANDOVA", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
}

// Makes a key and a request, then has the CA sign it. Files are named after `name`, so a repeated
// name overwrites the earlier ones. `pfx`, `password` and `cnpj` stay empty for the caller to
// fill.
CertificateFiles TestCa::Sign(const std::string& name, const std::string& subject,
                              const std::string& extensions, bool expired) {
  const auto base = folder_ / name;
  CertificateFiles files;
  files.key_pem = base.string() + ".key";
  files.cert_pem = base.string() + ".crt";
  const std::string csr = base.string() + ".csr";
  const std::string ext = base.string() + ".ext";
  // The section name must match the `-extensions leaf` argument below.
  WriteText(ext, "[leaf]\n" + extensions);
  Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", files.key_pem.string(),
           "-out", csr, "-subj", subject});
  std::vector<std::string> sign{"ca",
                                "-batch",
                                "-notext",
                                "-config",
                                (folder_ / "ca.cnf").string(),
                                "-cert",
                                cert_pem_.string(),
                                "-keyfile",
                                key_pem_.string(),
                                "-in",
                                csr,
                                "-out",
                                files.cert_pem.string(),
                                "-extfile",
                                ext,
                                "-extensions",
                                "leaf"};
  if (expired) {
    sign.insert(sign.end(), {"-startdate", "20200101000000Z", "-enddate", "20201231235959Z"});
  } else {
    sign.insert(sign.end(), {"-days", "3650"});
  }
  Openssl(sign);
  return files;
}

CertificateFiles TestCa::Issue(const CertificateSpec& spec) {
  std::string subject = "/CN=EMPRESA TESTE LTDA";
  std::string extensions =
      "basicConstraints=CA:FALSE\n"
      "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\n"
      "extendedKeyUsage=clientAuth,emailProtection\n";
  // The default spec gives the subject "/CN=EMPRESA TESTE LTDA:11222333000181"; otherwise the CNPJ
  // appears only in the subjectAltName.
  if (spec.field == CnpjField::CommonName) {
    subject += ":" + spec.cnpj;
  } else {
    extensions += "subjectAltName=otherName:2.16.76.1.3.3;OCTETSTRING:" + spec.cnpj + "\n";
  }
  CertificateFiles files = Sign(spec.name, subject, extensions, spec.expired);
  files.pfx = folder_ / (spec.name + ".pfx");
  files.password = spec.password;
  files.cnpj = spec.cnpj;
  std::vector<std::string> args{"pkcs12",    "-export",
                                "-in",       files.cert_pem.string(),
                                "-inkey",    files.key_pem.string(),
                                "-certfile", cert_pem_.string(),
                                "-out",      files.pfx.string(),
                                "-passout",  "pass:" + spec.password,
                                "-name",     spec.name};
  if (spec.legacy) args.push_back("-legacy");
  Openssl(args);
  return files;
}

CertificateFiles TestCa::IssueServer(const std::string& name) {
  return Sign(name, "/CN=localhost",
              "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n",
              false);
}

}  // namespace fiscal::testing
