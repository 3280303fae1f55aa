// A note sent back for cancelling or reprinting: the front end's entity encoding undone
// (DecodificarXml), every note loaded from the text, else from the text as it came, and each
// loaded note read for its receipt, short of printing or sending.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/receipt/danfe_nfce.h"
#include "fiscal/webservice/note_loading.h"
#include "nfce/entity_decoding.h"
#include "platform/user_error.h"

namespace {

std::vector<fiscal::LoadedNote> Load(std::string_view xml) {
  try {
    return fiscal::LoadNotes(xml);
  } catch (const platform::UserError&) {
    return {};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const std::string decoded = nfce::DecodificarXml(xml);
  // Decoding only ever shortens the text, and leaves a text without '&' as it was.
  if (decoded.size() > xml.size()) std::abort();
  if (xml.find('&') == std::string_view::npos && decoded != xml) std::abort();
  std::vector<fiscal::LoadedNote> notes = Load(decoded);
  if (notes.empty() && decoded != xml) notes = Load(xml);
  for (const fiscal::LoadedNote& note : notes) {
    try {
      fiscal::ReadDanfeData(note.xml);
    } catch (const platform::UserError&) {
    }
  }
  return 0;
}
