// The connectivity probe over libcurl.
#include "api/connectivity_probe.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/free_with.h"
#include "platform/paths.h"

namespace api {
namespace {

using platform::FreeWith;
using CurlPtr = std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>>;

// A sale waits for the probe at the counter: bound it rather than wait on system defaults.
constexpr long kConnectTimeoutMs = 3000;
constexpr long kTotalTimeoutMs = 5000;

// curl's global set-up is not safe to race from request threads on every libcurl build.
void CurlGlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

bool Configure(CURL* curl, const std::string& url) {
  return curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs) == CURLE_OK &&
         // Time-outs by signal would reach other request threads.
         curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard) == CURLE_OK;
}

}  // namespace

bool VerificaConexao(const std::string& url) {
  try {
    CurlGlobalInitOnce();
    CurlPtr curl{curl_easy_init()};
    if (!curl || !Configure(curl.get(), url)) return false;
    if (curl_easy_perform(curl.get()) != CURLE_OK) return false;
    long status = 0;
    if (curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
    return status >= 200 && status < 300;
  } catch (...) {
    return false;  // the sale then goes down the offline branch
  }
}

bool VerificaConexao() {
  try {
    return VerificaConexao(platform::EnvOr("ZANDOVA_PROBE_URL", kProbeUrl));
  } catch (...) {
    return false;
  }
}

}  // namespace api
