// Endpoint table loading and lookup.
#include "fiscal/document/endpoints.h"

#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "platform/user_error.h"

namespace fiscal {
namespace {

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

}  // namespace

EndpointTable EndpointTable::Load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw platform::UserError("Tabela de enderecos nao encontrada: " + file.string());
  EndpointTable table;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (header) {  // the column names
      header = false;
      continue;
    }
    auto fields = SplitTabs(line);
    if (fields.size() < 6) continue;
    table.rows_.push_back(Endpoint{fields[0], std::atoi(fields[1].c_str()), fields[2], fields[3],
                                   fields[4], fields[5]});
  }
  return table;
}

const EndpointTable& EndpointTable::Shipped() {
  // Read-only after its thread-safe first initialisation.
  static const EndpointTable table = Load(platform::DataDir() / "endpoints.tsv");
  return table;
}

std::optional<std::string> EndpointTable::Url(std::string_view uf, int ambiente,
                                              std::string_view servico) const {
  for (const Endpoint& row : rows_) {
    if (row.uf == uf && row.ambiente == ambiente && row.servico == servico) return row.url;
  }
  return std::nullopt;
}

}  // namespace fiscal
