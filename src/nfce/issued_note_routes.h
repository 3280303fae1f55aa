// The routes over an issued note: /pedido/nfce/cancelar and /pedido/nfce/reimprimir.
#pragma once

#include <string>

#include "nfce/tnfce.h"
#include "platform/answer.h"

namespace nfce {

// The body, unparsed, to GerarCancelamentoNFCE: 201 with its text. Every failure escapes, for
// the route table's error style (the cancellation route's is the bare message) to answer.
platform::Answer CancelNote(const FiscalServices& services, const std::string& body);

// Parses the body (a body that is not JSON is answered 200, empty, nothing printed), reads
// imp.margemDir, imp.margemEsq, imp.nome and xml, and reprints: 200 with no body. imp.copias is
// not read: one receipt. Every failure escapes, for the route table's error style (the reprint
// route's is the error answer {"erro":...}) to answer.
platform::Answer ReprintNote(const FiscalServices& services, const std::string& body);

}  // namespace nfce
