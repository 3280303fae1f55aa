// The ranges of numbers the authority voided, read from their records in the save folders
// (`...-procInutNFe.xml`) once for everyone: the operator's gaps and the accountant's month.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nfce {

// A range the authority voided (cStat 102), from its kept record.
struct VoidedRange {
  // From the file's name, which the service gives as the range's Id without "ID" (cUF, ano,
  // CNPJ, model 65, series, first and last number; 41 characters), a stamp and the suffix:
  // what the gaps take away and the operator's page lists. Set only when `named`.
  std::string cnpj;
  int serie = 0;
  int ano = 0;  // two digits
  long long first = 0, last = 0;
  // The authority's answer.
  std::string nProt, dhRecbto;
  std::filesystem::path file;
  bool named = false;
  // The request the record holds (inutNFe's infInut), as written: what the accountant's summary
  // shows. None when the record holds no request.
  struct Request {
    std::string Id, serie, nNFIni, nNFFin;
  };
  std::optional<Request> request = {};
  // The environment the authority voided the range in ("1", "2"); empty when unread.
  std::string tpAmb = {};
};

// Every range whose record in the folders says the authority voided it, folder by folder in
// the order the folders list their files. A record kept in two folders, or twice under two
// stamps, is there each time: what counts as the same range is each reader's to say.
std::vector<VoidedRange> KeptVoidedRanges(const std::vector<std::filesystem::path>& folders);

}  // namespace nfce
