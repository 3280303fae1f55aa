// VerificaConexao: whether the Internet answers, asked before every sale.
#pragma once

#include <string>

namespace api {

// A well-known public page that answers a plain-HTTP GET with a success status.
inline constexpr const char* kProbeUrl = "http://connectivitycheck.gstatic.com/generate_204";

// One plain-HTTP GET of ZANDOVA_PROBE_URL, else kProbeUrl. True only for a 2xx answer;
// redirects are not followed, so a 3xx is false, and so is every failure. Never throws.
bool VerificaConexao();
bool VerificaConexao(const std::string& url);

}  // namespace api
