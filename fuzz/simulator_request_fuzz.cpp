// The tax-authority simulator's reading of a request: the first byte picks the operation, the
// rest is the envelope a client sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kOperations[] = {"NFeAutorizacao4",       "NFeRetAutorizacao4",
                                            "NFeConsultaProtocolo4", "NFeRecepcaoEvento4",
                                            "NFeStatusServico4",     "Desconhecido"};
  static sefaz_sim::Simulator simulator([] {
    sefaz_sim::Simulator::Options options;
    options.schemas = std::string(ZANDOVA_DATA_DIR) + "/schemas";
    return options;
  }());
  if (size < 1) return 0;
  const std::string envelope(reinterpret_cast<const char*>(data + 1), size - 1);
  simulator.Handle(kOperations[data[0] % 6], envelope, std::nullopt);
  return 0;
}
