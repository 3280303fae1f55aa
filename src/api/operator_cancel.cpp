// The operator's cancellation and the certificates it may sign with.
#include "api/operator_cancel.h"

#include <algorithm>
#include <cctype>

#include "api/operator_routes.h"
#include "fiscal/document/text_fit.h"
#include "fiscal/signing/certificate_file.h"
#include "json/json.h"
#include "platform/front_end_routes.h"
#include "platform/secret.h"
#include "platform/secret_members.h"

namespace api {
namespace {

// The PKCS#12 files right in the folder, by name.
std::vector<std::string> CertificatesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (folder.empty()) return names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    if (fiscal::IsCertificateFileName(it->path()) && it->is_regular_file(type_ec)) {
      names.push_back(it->path().filename().string());
    }
  }
  std::ranges::sort(names);
  return names;
}

// The request's texts, the password among them, and the cancellation's body made of them: wiped
// when the request is done with them, a cancellation that failed included.
struct CancelRequest {
  std::string chave, certificado, senha, justificativa;
  std::string cancellation;
  ~CancelRequest() {
    platform::Cleanse(senha);
    platform::Cleanse(cancellation);
  }
};

platform::Answer Refused(std::string_view message) { return {400, json::ErrorJson(message)}; }

platform::Answer Cancel(const OperatorCancelSources& sources, const RouteRequest& request) {
  const auto document = request.body.Document();
  CancelRequest asked;
  if (!document || !json::TryGetValue(*document, "chave", asked.chave) ||
      !json::TryGetValue(*document, "certificado", asked.certificado) ||
      !json::TryGetValue(*document, platform::kCertificatePasswordMember, asked.senha) ||
      !json::TryGetValue(*document, "justificativa", asked.justificativa)) {
    return Refused(
        "Informe a chave da nota, o certificado, a senha do certificado e a justificativa");
  }
  // Counted as the event will carry it: blanks at the ends and runs of blanks do not count.
  const size_t length = fiscal::CountCharacters(fiscal::FitText(asked.justificativa));
  if (length < kShortestCancelReason || length > kLongestCancelReason) {
    return Refused("A justificativa deve ter de 15 a 255 caracteres (tem " +
                   std::to_string(length) + ")");
  }
  if (sources.certificate_dir.empty()) {
    return Refused(
        "Nenhuma pasta de certificados definida (ZANDOVA_CERT_DIR): cancele pelo sistema de "
        "vendas");
  }
  const std::vector<std::string> certificates = CertificatesIn(sources.certificate_dir);
  if (std::ranges::find(certificates, asked.certificado) == certificates.end()) {
    return Refused("Certificado não encontrado na pasta de certificados: " + asked.certificado);
  }
  FoundNote found = FindOperatorNote(sources.save_folders(), asked.chave);
  if (!found.note) return found.refusal;
  asked.cancellation = "{\"certificado\":\"" +
                       json::EscapeString((sources.certificate_dir / asked.certificado).string()) +
                       "\",\"" + std::string(platform::kCertificatePasswordMember) + "\":\"" +
                       json::EscapeString(asked.senha) + "\",\"xml\":\"" +
                       json::EscapeString(found.note->xml) + "\",\"justificativa\":\"" +
                       json::EscapeString(asked.justificativa) + "\"}";
  return sources.cancel(asked.cancellation);
}

}  // namespace

void AddOperatorCancelRoutes(RouteTable& routes, OperatorCancelSources sources) {
  routes.Add({.method = "GET",
              .path = std::string(kOperatorCertificatesRoute),
              .audience = Audience::Operator,
              .error_body = platform::ErrorBody::Json,
              .waits_on_authority = false,
              .handler = [folder = sources.certificate_dir](const RouteRequest&) {
                std::string list;
                for (const std::string& name : CertificatesIn(folder)) {
                  list += (list.empty() ? "\"" : ",\"") + json::EscapeString(name) + "\"";
                }
                return platform::Answer{200, std::string("{\"pasta\":") +
                                                 (folder.empty() ? "false" : "true") +
                                                 ",\"certificados\":[" + list + "]}"};
              }});
  const platform::FrontEndRoute* cancel_route = platform::FindFrontEndRoute(platform::kCancelRoute);
  routes.Add({.method = "POST",
              .path = std::string(kOperatorCancelRoute),
              .audience = Audience::Operator,
              .error_body = cancel_route->error_body,
              .waits_on_authority = cancel_route->waits_on_authority,
              .handler = [sources = std::move(sources)](const RouteRequest& request) {
                return Cancel(sources, request);
              }});
}

}  // namespace api
