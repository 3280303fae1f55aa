// One event per lot, its exchanges and its procEventoNFe kept in the save folder.
#include "fiscal/webservice_event.h"

#include "fiscal/webservice_messages.h"
#include "fiscal/webservice_save_folder.h"

namespace fiscal {
namespace {

constexpr int kLoteEventoProcessado = 128;

bool IsRegistered(int cStat) { return cStat == 135 || cStat == 136 || cStat == 155; }

void Keep(const SaveFolder& folder, const std::string& chave, const Exchange& exchange) {
  if (!folder.Enabled()) return;
  try {
    const std::string prefix = chave + "-" + exchange.operation;
    folder.KeepNew(prefix, "-env.xml", exchange.envelope);
    if (!exchange.answer.empty()) folder.KeepNew(prefix, "-ret.xml", exchange.answer);
  } catch (const platform::UserError&) {
  }
}

}  // namespace

EventOutcome EnviarEvento(const WebServiceClient& client, const EventRequest& request,
                          const platform::Clock& clock) {
  const SaveFolder folder(request.save_folder, clock);
  EventOutcome outcome;
  try {
    outcome.answer = client.RecepcaoEvento(EnvEventoMessage(request.idLote, request.signed_evento));
  } catch (const WebServiceError& e) {
    Keep(folder, request.chave, e.GetExchange());
    throw;
  }
  Keep(folder, request.chave, outcome.answer.exchange);
  if (outcome.answer.cStat != kLoteEventoProcessado || outcome.answer.events.empty()) {
    throw platform::UserError(outcome.answer.xMotivo);
  }
  outcome.event = outcome.answer.events.front();
  if (IsRegistered(outcome.event.cStat) && !outcome.event.xml.empty()) {
    outcome.procEventoNFe = ProcEventoNFe(request.signed_evento, outcome.event.xml);
    if (folder.Enabled()) {
      try {
        folder.Replace(request.chave + "-" + outcome.event.tpEvento + "-procEventoNFe.xml",
                       outcome.procEventoNFe);
      } catch (const platform::UserError&) {
      }
    }
  }
  return outcome;
}

}  // namespace fiscal
