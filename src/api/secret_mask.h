// Keeping the certificate password and the CSC out of the content log.
#pragma once

#include <string>
#include <string_view>

namespace json {
class Value;
}

namespace api {

// The body as the content log writes it, given `document`, its tree (null when the body is not
// one JSON value). When the tree holds a member named senhaCertificado or csc (however its name
// is escaped, at any depth, whatever its value), the tree written back with each such value as
// "***"; when the body does not parse, the text with whatever looks like such a member's value
// masked; otherwise the body unchanged.
std::string MaskSecrets(std::string_view body, const json::Value* document);

}  // namespace api
