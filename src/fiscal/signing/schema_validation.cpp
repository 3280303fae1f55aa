// Validates documents against the official schemas with libxml2, each schema parsed once.
#include "fiscal/signing/schema_validation.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include "fiscal/signing/signature_init.h"
#include "fiscal/xml/xml_doc.h"
#include "platform/free_with.h"
#include "platform/user_error.h"

namespace fiscal {
namespace {

using platform::UserError;

using platform::FreeWith;
using SchemaPtr = std::unique_ptr<xmlSchema, FreeWith<xmlSchemaFree>>;
using SchemaParserPtr = std::unique_ptr<xmlSchemaParserCtxt, FreeWith<xmlSchemaFreeParserCtxt>>;
using SchemaValidPtr = std::unique_ptr<xmlSchemaValidCtxt, FreeWith<xmlSchemaFreeValidCtxt>>;

// The namespace in every element name adds nothing but length to a message.
std::string WithoutNamespaces(std::string text) {
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open)) {
    const size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    text.erase(open, close - open + 1);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// "/NFe/infNFe/det[2]/prod/vProd": local names, an index only where a name repeats.
std::string ElementPath(const xmlNode* node) {
  std::vector<std::string> steps;
  for (; node && node->type == XML_ELEMENT_NODE; node = node->parent) {
    int index = 0;
    int same = 0;
    for (const xmlNode* n = node->parent ? node->parent->children : node; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE || !xmlStrEqual(n->name, node->name)) continue;
      ++same;
      if (n == node) index = same;
    }
    std::string step(reinterpret_cast<const char*>(node->name));
    if (same > 1) step.append("[").append(std::to_string(index)).append("]");
    steps.push_back(std::move(step));
  }
  std::string path;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) path.append("/").append(*it);
  return path;
}

std::string ErrorLine(const xmlError* error) {
  std::string line = WithoutNamespaces(error->message ? error->message : "erro desconhecido");
  std::string where;
  if (const auto* node = static_cast<const xmlNode*>(error->node)) {
    where = ElementPath(node);
  } else if (error->line > 0) {
    where.append("linha ").append(std::to_string(error->line));
  }
  if (!where.empty()) line.insert(0, where.append(": "));
  return line;
}

void CollectError(void* lines, xmlErrorPtr error) {
  if (error) static_cast<std::vector<std::string>*>(lines)->push_back(ErrorLine(error));
}

}  // namespace

// A parsed schema is read-only once built, so validation contexts of many threads share it.
struct SchemaCache::Compiled {
  SchemaPtr schema;
};

SchemaCache::SchemaCache() { EnsureXmlLibraries(); }

SchemaCache::~SchemaCache() = default;

std::vector<std::string> SchemaCache::Validate(const std::filesystem::path& folder,
                                               const std::string& schema_file,
                                               const std::string& xml) {
  const std::filesystem::path path = (folder / schema_file).lexically_normal();
  std::shared_ptr<Compiled> compiled;
  {
    // Parsed under the lock: the first requests wait for it instead of parsing it twice.
    std::lock_guard lock(mutex_);
    auto& entry = schemas_[path.string()];
    if (!entry) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) {
        schemas_.erase(path.string());
        throw UserError("Schema nao encontrado: " + path.string());
      }
      std::vector<std::string> problems;
      SchemaParserPtr parser{xmlSchemaNewParserCtxt(path.c_str())};
      if (!parser) throw UserError("Schema nao encontrado: " + path.string());
      xmlSchemaSetParserStructuredErrors(parser.get(), CollectError, &problems);
      SchemaPtr schema{xmlSchemaParse(parser.get())};
      if (!schema) {
        schemas_.erase(path.string());
        std::string message = "Schema invalido ou ausente: " + path.string();
        if (!problems.empty()) message += " (" + problems.front() + ")";
        throw UserError(message);
      }
      entry = std::make_shared<Compiled>(Compiled{std::move(schema)});
    }
    compiled = entry;
  }

  XmlDocPtr doc = ParseXml(xml);
  if (!doc) {
    const xmlError* error = xmlGetLastError();
    return {"XML mal formado: " + (error ? ErrorLine(error) : std::string("documento vazio"))};
  }
  std::vector<std::string> problems;
  SchemaValidPtr validator{xmlSchemaNewValidCtxt(compiled->schema.get())};
  if (!validator) throw UserError("Sem memoria para validar o XML");
  xmlSchemaSetValidStructuredErrors(validator.get(), CollectError, &problems);
  const int result = xmlSchemaValidateDoc(validator.get(), doc.get());
  if (result != 0 && problems.empty()) problems.push_back("XML nao confere com " + schema_file);
  return problems;
}

}  // namespace fiscal
