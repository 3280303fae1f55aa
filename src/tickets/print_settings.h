// The print settings object "imp" that every printing request carries.
#pragma once

#include <cstdint>
#include <string>

#include "json/json.h"

namespace tickets {

struct PrintSettings {
  std::string nome;
  int32_t copias = 0;
  int32_t margem_dir = 0;
  int32_t margem_esq = 0;
};

// Reads imp: nome, copias, margemDir, margemEsq, in that order, so the first missing member
// is the one the error names.
PrintSettings ReadPrintSettings(const json::Value& document);

}  // namespace tickets
