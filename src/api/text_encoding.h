// Request bodies as UTF-8, whatever the front end sent.
#pragma once

#include <string>
#include <string_view>

namespace api {

bool IsValidUtf8(std::string_view bytes);
// UTF-8 stays as it is; anything else is read as Windows-1252, the code page of the legacy
// front ends, so their accented letters survive.
std::string DecodeBody(std::string_view bytes);

}  // namespace api
