// Schema validation against an official schema folder, each schema parsed once per process.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fiscal {

class SchemaCache {
 public:
  SchemaCache();
  ~SchemaCache();
  SchemaCache(const SchemaCache&) = delete;
  SchemaCache& operator=(const SchemaCache&) = delete;

  // Validates the document against `schema_file` (e.g. "nfe_v4.00.xsd") in `folder`. Returns
  // one line per problem, naming the failing element; empty when valid. Throws
  // platform::UserError when the schema itself cannot be read. Safe to call from many threads.
  std::vector<std::string> Validate(const std::filesystem::path& folder,
                                    const std::string& schema_file, const std::string& xml);

 private:
  struct Compiled;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Compiled>> schemas_;
};

}  // namespace fiscal
