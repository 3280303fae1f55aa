// Cancelling a note from the operator's page: the page names the note by its key and a
// certificate of the shop's certificate folder by its file name, and the operator types the
// reason and the certificate's password. The cancellation itself is the one the front ends'
// route runs, handed the body that route reads; nothing else signs or sends the event.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/routes.h"

namespace api {

inline constexpr std::string_view kOperatorCancelRoute = "/operador/cancelar";
inline constexpr std::string_view kOperatorCertificatesRoute = "/operador/certificados";

// The reason the authority takes, in characters once cleaned as the event writes it.
inline constexpr size_t kShortestCancelReason = 15;
inline constexpr size_t kLongestCancelReason = 255;

struct OperatorCancelSources {
  // The save folders the note is looked for in, asked on each request.
  std::function<std::vector<std::filesystem::path>()> save_folders;
  // The shop's certificate folder (ZANDOVA_CERT_DIR); empty when none is set, and then the page
  // cannot cancel: it never names a file outside that folder.
  std::filesystem::path certificate_dir;
  // The cancellation route's work on the body it reads ({"certificado","senhaCertificado",
  // "xml","justificativa"}): its answer, unchanged. Its failures escape, and this route, which
  // takes the cancellation route's error style, answers them as that route does.
  std::function<platform::Answer(const std::string& body)> cancel;
};

// Adds GET kOperatorCertificatesRoute ({"pasta":true|false,"certificados":["empresa.pfx",...]},
// the PKCS#12 files right in the certificate folder) and POST kOperatorCancelRoute
// {"chave","certificado","senhaCertificado","justificativa"}: 400 {"erro":...} for a reason
// outside 15 to 255 characters, a certificate that is not a file name of the folder or no
// folder set; 400 or 404 for the key as the other actions on a note; else the answer of the
// cancellation of the kept XML (201 with the event's result, or 500 with the bare message).
void AddOperatorCancelRoutes(RouteTable& routes, OperatorCancelSources sources);

}  // namespace api
