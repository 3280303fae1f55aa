// Sending one signed event (the cancellation, 110111) and reading its result.
#pragma once

#include <filesystem>
#include <string>

#include "fiscal/webservice/webservice.h"
#include "fiscal/xml/cancel_event.h"
#include "platform/clock.h"

namespace fiscal {

struct EventRequest {
  std::string signed_evento;  // the evento element exactly as signed
  std::string chave;          // the note's access key, for the file names
  std::string tpEvento = kTpEventoCancelamento;
  int nSeqEvento = 1;
  std::string idLote = "1";
  std::filesystem::path save_folder;  // empty keeps nothing
};

struct EventOutcome {
  WebServiceAnswer answer;  // the lot (cStat 128) with its events
  EventResult event;        // the first event's result, whatever its status
  // procEventoNFe of the signed evento and its retEvento as received, when the event was
  // registered (135, 136 or 155); empty otherwise.
  std::string procEventoNFe;
};

// Keeps the signed event in the save folder, then sends it. Succeeds when the authority
// processed the lot (128) and answered an event, whatever that event's own status; otherwise
// throws platform::UserError with the lot's status and reason, or WebServiceError for a
// failure before an answer. The event, the exchange and the procEventoNFe are kept under
// names of their own (`<chave>-<tpEvento>-<nn>-<time>-evento.xml`, ...-procEventoNFe.xml):
// a later attempt never overwrites an earlier one.
EventOutcome SendEvent(const WebServiceClient& client, const EventRequest& request,
                       const platform::Clock& clock);

}  // namespace fiscal
