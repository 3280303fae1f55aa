// Every web-service answer as the client reads it: the first byte picks the operation, the rest
// is the envelope the authority sent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fiscal/webservice/soap.h"
#include "fiscal/webservice/webservice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fiscal::SoapOperation kOperations[] = {
      fiscal::SoapOperation::NFeAutorizacao4, fiscal::SoapOperation::NFeRetAutorizacao4,
      fiscal::SoapOperation::NFeConsultaProtocolo4, fiscal::SoapOperation::NFeRecepcaoEvento4,
      fiscal::SoapOperation::NFeStatusServico4};
  if (size < 1) return 0;
  const fiscal::SoapService& service = fiscal::ServiceOf(kOperations[data[0] % 5]);
  fiscal::Exchange exchange;
  exchange.operation = std::string(service.name);
  exchange.answer.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    fiscal::ParseAnswer(service, exchange);
  } catch (const std::exception&) {
  }
  return 0;
}
