// The per-state addresses of the standard's services, read from the shipped endpoints.tsv.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fiscal {

struct Endpoint {
  std::string uf;
  int ambiente = 0;  // 1 production, 2 homologation
  std::string servico;
  std::string operacao;
  std::string versao;
  std::string url;
};

class EndpointTable {
 public:
  // Reads the tab-separated table (comment lines start with "#"); throws UserError when
  // the file cannot be read.
  static EndpointTable Load(const std::filesystem::path& file);
  // The table shipped in the program's data folder.
  static const EndpointTable& Shipped();

  std::optional<std::string> Url(std::string_view uf, int ambiente, std::string_view servico) const;

 private:
  std::vector<Endpoint> rows_;
};

}  // namespace fiscal
