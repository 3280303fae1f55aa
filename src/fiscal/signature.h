// Enveloped XML signature (C14N 1.0, RSA-SHA1, SHA-1 digest) of an NF-e element by its Id.
#pragma once

#include <string>

#include "fiscal/certificate.h"

namespace fiscal {

// Signs the element `element` (e.g. "infNFe", "infEvento") of the document text, whose Id
// attribute is the reference URI; the Signature goes right after that element, as the
// standard places it. Returns the signed document, UTF-8, no declaration or whitespace
// added. Throws platform::UserError on failure.
std::string SignElement(const std::string& xml, const std::string& element,
                        const Certificate& certificate);

// Checks a signed document's signature with the certificate it carries; for tests and the
// simulator. Returns false for any failure.
bool VerifySignature(const std::string& xml);

}  // namespace fiscal
