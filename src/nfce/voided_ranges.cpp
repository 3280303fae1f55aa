// The voided ranges' records, each file read once: its name for the numbers the gaps compare,
// its XML for the authority's answer and the request as written.
#include "nfce/voided_ranges.h"

#include <libxml/tree.h>

#include <regex>

#include "fiscal/component/numbering_void.h"
#include "fiscal/webservice/webservice_save_folder.h"
#include "fiscal/xml/xml_doc.h"
#include "fiscal/xml/xml_read.h"

namespace nfce {
namespace {

// The range's numbers from a name as the service keeps it; a name of another kind leaves the
// range not `named`.
void ReadName(const std::string& name, VoidedRange& range) {
  // cUF, ano, CNPJ, model 65, series, first and last number, the stamp.
  static const std::regex kKeptName(
      R"([0-9]{2}([0-9]{2})([0-9A-Z]{14})65([0-9]{3})([0-9]{9})([0-9]{9})-[0-9]{14}-procInutNFe\.xml)");
  std::smatch match;
  if (!std::regex_match(name, match, kKeptName)) return;
  range.cnpj = match[2];
  range.serie = std::stoi(match[3]);
  range.ano = std::stoi(match[1]);
  range.first = std::stoll(match[4]);
  range.last = std::stoll(match[5]);
  range.named = true;
}

std::optional<VoidedRange> ReadVoidedRange(const std::filesystem::path& file) {
  const fiscal::XmlDocPtr doc = fiscal::ParseXml(fiscal::ReadKeptFile(file));
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  const xmlNode* answer = fiscal::ElementAt(root, "retInutNFe/infInut");
  if (!answer || fiscal::TextAt(answer, "cStat") != std::to_string(fiscal::kRangeVoided)) {
    return std::nullopt;
  }
  VoidedRange range;
  range.nProt = fiscal::TextAt(answer, "nProt");
  range.dhRecbto = fiscal::TextAt(answer, "dhRecbto");
  range.tpAmb = fiscal::TextAt(answer, "tpAmb");
  range.file = file;
  ReadName(file.filename().string(), range);
  if (const xmlNode* asked = fiscal::ElementAt(root, "inutNFe/infInut")) {
    range.request = VoidedRange::Request{.Id = fiscal::Attribute(asked, "Id"),
                                         .serie = fiscal::TextAt(asked, "serie"),
                                         .nNFIni = fiscal::TextAt(asked, "nNFIni"),
                                         .nNFFin = fiscal::TextAt(asked, "nNFFin")};
  }
  return range;
}

}  // namespace

std::vector<VoidedRange> KeptVoidedRanges(const std::vector<std::filesystem::path>& folders) {
  std::vector<VoidedRange> ranges;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (!it->path().filename().string().ends_with(fiscal::kProcInutNFeSuffix)) continue;
      if (auto range = ReadVoidedRange(it->path())) ranges.push_back(std::move(*range));
    }
  }
  return ranges;
}

}  // namespace nfce
