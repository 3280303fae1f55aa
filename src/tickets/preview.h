// The preview command: fills a route's ticket from a request body and writes it as an image or
// a PDF or ESC/POS bytes instead of printing it.
#pragma once

#include <string>

namespace tickets {

// Writes PNG (203 dpi), PDF, or ESC/POS bytes for an 80 mm receipt printer (.bin) by the
// output file's extension. Returns 0, or writes the failure
// on stderr and returns non-zero.
int RunPreview(const std::string& route, const std::string& body_file, const std::string& out_file);

}  // namespace tickets
