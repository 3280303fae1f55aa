// Enveloped XML signature (C14N 1.0, RSA-SHA1, SHA-1 digest) of an NF-e element by its Id.
#pragma once

#include <string>

#include "fiscal/signing/certificate.h"

namespace fiscal {

// Signs the element `element` (e.g. "infNFe", "infEvento") of the document text, whose Id
// attribute is the reference URI; the Signature goes last in that element's parent (after
// infNFeSupl in a note, right after infEvento in an event), as the standard places it. The
// caller's bytes are kept and only the Signature is added when the parent is the root;
// no declaration or whitespace is added. Throws platform::UserError on failure.
std::string SignElement(const std::string& xml, const std::string& element,
                        const Certificate& certificate);

// Checks every signature of a signed document with the certificate each carries (the chain
// is not checked): only C14N 1.0, RSA-SHA1 and SHA-1, one same-document Reference naming a
// sibling of the Signature. For tests and the simulator. Returns false for any failure.
bool VerifySignature(const std::string& xml);

}  // namespace fiscal
