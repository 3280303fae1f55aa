// Reads of request documents that the tickets share beyond json::GetValue.
#pragma once

#include <string>

#include "json/json.h"

namespace tickets {

// An array element read as an object: anything else fails with "Invalid class typecast".
const json::Value& AsObject(const json::Value& element);
// A value written back as JSON text, strings with a backslash before each inner double quote
// and nothing else escaped, as the payment item lines expect.
std::string JsonText(const json::Value& value);

}  // namespace tickets
