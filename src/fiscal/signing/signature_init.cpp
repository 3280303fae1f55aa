// Starts libxml2 and xmlsec once; both are then shared read-only by every request.
#include "fiscal/signing/signature_init.h"

#include <libxml/parser.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <mutex>
#include <stdexcept>

#include "platform/user_error.h"

namespace fiscal {
namespace {

// Longer than any certificate or signature value: xmlsec refuses 0 for "no breaks".
constexpr int kNoLineBreaks = 1 << 20;

// Failures reach the caller as exceptions or false; xmlsec's own report would only flood
// stderr with the details of every rejected document.
void QuietErrors(const char*, int, const char*, const char*, const char*, int, const char*) {}

}  // namespace

void EnsureXmlLibraries() {
  static std::once_flag once;
  static bool started = false;  // written once under `once`, read-only afterwards
  std::call_once(once, [] {
    xmlInitParser();
    if (xmlSecInit() < 0) return;
    if (xmlSecCheckVersion() != 1) return;
    if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) return;
    // The authorities reject formatting between tags and line breaks inside base64 values,
    // and whitespace inside SignedInfo would be part of what is signed.
    xmlSecErrorsSetCallback(QuietErrors);
    xmlSecSetDefaultLineFeed(BAD_CAST "");
    xmlSecBase64SetDefaultLineSize(kNoLineBreaks);
    started = true;
  });
  if (!started) throw platform::UserError("Falha ao iniciar a biblioteca de assinatura XML");
}

}  // namespace fiscal
