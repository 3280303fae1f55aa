// Writes the note as the layout 4.00 schema orders it, ready to be signed.
#pragma once

#include <string>

#include "fiscal/document/nfe_document.h"

namespace fiscal {

inline constexpr std::string_view kNfeNamespace = "http://www.portalfiscal.inf.br/nfe";

// <NFe xmlns=...><infNFe ...>...</infNFe></NFe>, without infNFeSupl or signature. The key
// must have been computed. Throws UserError for a tax code that has no group in the layout.
std::string WriteNFeXml(const NFe& nfe);
// <infNFeSupl> with the QR code and the key-query address.
std::string WriteInfNFeSupl(const InfNFeSupl& supl);
// Puts infNFeSupl right after </infNFe>, leaving the bytes around it intact.
std::string InsertInfNFeSupl(const std::string& signed_xml, const InfNFeSupl& supl);

}  // namespace fiscal
