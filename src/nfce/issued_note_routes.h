// The routes over an issued note: /pedido/nfce/cancelar and /pedido/nfce/reimprimir.
#pragma once

#include <string>

#include "nfce/tnfce.h"
#include "platform/answer.h"

namespace nfce {

// The body, unparsed, to GerarCancelamentoNFCE: 201 with its text, or 500 with the failure's
// message as the whole body.
platform::Answer CancelNote(const FiscalServices& services, const std::string& body);

// Parses the body (a body that is not JSON is answered 200, empty, nothing printed), reads
// imp.margemDir, imp.margemEsq, imp.nome and xml, and reprints: 200 with no body, or 500 with
// the error answer {"erro":...}. imp.copias is not read: one receipt.
platform::Answer ReprintNote(const FiscalServices& services, const std::string& body);

}  // namespace nfce
