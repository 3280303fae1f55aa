// Derived fields of the note: emission time text and the access key.
#include "fiscal/nfe_document.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "fiscal/access_key.h"

namespace fiscal {

std::string FormatDhEmi(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  const long offset_minutes = local.tm_gmtoff / 60;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, offset_minutes < 0 ? '-' : '+', std::labs(offset_minutes) / 60,
                std::labs(offset_minutes) % 60);
  return text;
}

void ComputeAccessKey(NFe& nfe, std::string_view csc) {
  Ide& ide = nfe.ide;
  ide.cNF = DeriveCnf(csc, nfe.emit.CNPJ, ide.serie, ide.nNF);
  const std::string dh_emi = FormatDhEmi(ide.dhEmi);
  std::string aamm;  // "2025-07-15..." -> "2507"
  aamm.append(dh_emi, 2, 2).append(dh_emi, 5, 2);
  AccessKeyParts parts{.cUF = ide.cUF,
                       .aamm = aamm,
                       .cnpj = nfe.emit.CNPJ,
                       .mod = ide.mod,
                       .serie = ide.serie,
                       .nNF = ide.nNF,
                       .tpEmis = ide.tpEmis,
                       .cNF = ide.cNF};
  nfe.chave = AccessKey(parts);
  ide.cDV = nfe.chave.back() - '0';
}

}  // namespace fiscal
