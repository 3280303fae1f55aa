// The shipped address table: every state reaches every service in both environments.
#include "fiscal/document/endpoints.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace fiscal {
namespace {

constexpr std::array<const char*, 27> kStates{"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO",
                                              "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                                              "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
// What a note's life needs of its authorizer: authorization, receipt, query, status, events,
// number voiding.
constexpr std::array<const char*, 6> kAuthorizerServices{
    "NfeAutorizacao",   "NfeRetAutorizacao", "NfeConsultaProtocolo",
    "NfeStatusServico", "RecepcaoEvento",    "NfeInutilizacao"};

TEST(EndpointTable, EveryStateAndSvrsHaveTheirFullSetInBothEnvironments) {
  const EndpointTable& table = EndpointTable::Shipped();
  for (int ambiente : {1, 2}) {
    for (const char* service : kAuthorizerServices) {
      SCOPED_TRACE(std::string("SVRS ") + service + " " + std::to_string(ambiente));
      EXPECT_TRUE(table.Url("SVRS", ambiente, service));
    }
    for (const char* uf : kStates) {
      SCOPED_TRACE(std::string(uf) + " " + std::to_string(ambiente));
      // The consumer's addresses are always the state's own.
      EXPECT_TRUE(table.Url(uf, ambiente, "NfeConsultaQR"));
      EXPECT_TRUE(table.Url(uf, ambiente, "NfeUrlChave"));
      // A state with its own authorizer has all of it, in both environments; the others are
      // served by SVRS.
      const bool own = table.Url(uf, 1, "NfeAutorizacao").has_value();
      for (const char* service : kAuthorizerServices) {
        EXPECT_EQ(table.Url(uf, ambiente, service).has_value(), own) << service;
      }
    }
  }
}

TEST(EndpointTable, HomologationAddressesAreTheTestServices) {
  const EndpointTable& table = EndpointTable::Shipped();
  const std::pair<const char*, const char*> cases[] = {
      {"SP", "NfeAutorizacao"}, {"SVRS", "NfeAutorizacao"}, {"MG", "RecepcaoEvento"},
      {"SP", "NfeConsultaQR"},  {"AM", "NfeStatusServico"}, {"SVRS", "RecepcaoEvento"}};
  for (const auto& [uf, service] : cases) {
    SCOPED_TRACE(std::string(uf) + " " + service);
    const auto production = table.Url(uf, 1, service);
    const auto homologation = table.Url(uf, 2, service);
    ASSERT_TRUE(production && homologation);
    EXPECT_NE(*production, *homologation);
  }
}

}  // namespace
}  // namespace fiscal
