// One event per lot, its exchanges and its procEventoNFe kept in the save folder.
#include "fiscal/webservice/webservice_event.h"

#include <cstdio>

#include "fiscal/webservice/webservice_messages.h"
#include "fiscal/webservice/webservice_save_folder.h"

namespace fiscal {
namespace {

constexpr int kLoteEventoProcessado = 128;

bool IsRegistered(int cStat) { return cStat == 135 || cStat == 136 || cStat == 155; }

std::string EventPrefix(const EventRequest& request) {
  char sequence[8];
  std::snprintf(sequence, sizeof sequence, "%02d", request.nSeqEvento);
  return EventFilePrefix(request.chave, request.tpEvento) + sequence;
}

}  // namespace

EventOutcome SendEvent(const WebServiceClient& client, const EventRequest& request,
                       const platform::Clock& clock) {
  const SaveFolder folder(request.save_folder, clock);
  // Kept before it goes: an event the authority registered is never only in its hands.
  if (folder.Enabled()) folder.KeepNew(EventPrefix(request), "-evento.xml", request.signed_evento);
  EventOutcome outcome;
  try {
    outcome.answer = client.RecepcaoEvento(EnvEventoMessage(request.idLote, request.signed_evento));
  } catch (const WebServiceError& e) {
    folder.KeepExchange(request.chave, e.GetExchange());
    if (!e.MaybeDelivered()) throw;
    throw WebServiceError(std::string(e.what()) +
                              "; o evento pode ter sido registrado: consulte a situacao da "
                              "NFC-e antes de repetir",
                          true, e.GetExchange());
  }
  folder.KeepExchange(request.chave, outcome.answer.exchange);
  if (outcome.answer.cStat != kLoteEventoProcessado || outcome.answer.events.empty()) {
    throw AuthorityRefusal("Lote de evento nao processado: " +
                           std::to_string(outcome.answer.cStat) + " - " + outcome.answer.xMotivo);
  }
  outcome.event = outcome.answer.events.front();
  if (IsRegistered(outcome.event.cStat) && !outcome.event.xml.empty()) {
    outcome.procEventoNFe = ProcEventoNFe(request.signed_evento, outcome.event.xml);
    try {
      if (folder.Enabled())
        folder.KeepNew(EventPrefix(request), kProcEventoNFeSuffix, outcome.procEventoNFe);
    } catch (const platform::UserError&) {
      // The answer carries the procEventoNFe: a full disk must not hide a registered event.
    }
  }
  return outcome;
}

}  // namespace fiscal
