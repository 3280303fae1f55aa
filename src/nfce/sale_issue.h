// The online branch of the sale route: the sale issued as an NFC-e.
#pragma once

#include <functional>
#include <string>

#include "json/request_body.h"
#include "nfce/tnfce.h"
#include "platform/answer.h"

namespace nfce {

// Parses the body (else "JSON Invalido!"), reads imp (nome, margemDir, margemEsq, and
// imprimir, true unless it reads as false), loads the sale and hands it with the print flag to
// `issue`: 200 with its text. Every failure escapes, for the route table's error style
// (the sale route's is the bare message) to answer.
platform::Answer IssueSale(const FiscalServices& services, const json::RequestBody& body,
                           const std::function<std::string(TNfce& nfce, bool print)>& issue);

// IssueSale with GerarNfce.
platform::Answer IssueOnline(const FiscalServices& services, const json::RequestBody& body);

}  // namespace nfce
