// The component's events: the cancellation of a loaded note.
#include "fiscal/component/cancellation.h"
#include "fiscal/component/nfe_component.h"

namespace fiscal {

EventOutcome TComponenteNFe::SendCancellation(const LoadedNote& note, const std::string& xJust,
                                              WebServiceTarget target) {
  target.uf = StateOfKey(note.chave);
  target.ambiente = settings_.WebServices.Ambiente;
  const std::shared_ptr<const Certificate> certificate = LoadCertificate();
  const WebServiceClient client(*certificate, target);
  const CancellationRequest request{.note = note,
                                    .xJust = xJust,
                                    .tpAmb = static_cast<int>(target.ambiente),
                                    .schemas = settings_.Files.PathSchemas,
                                    .save_folder = settings_.WebServices.Salvar
                                                       ? settings_.Files.PathSalvar
                                                       : std::filesystem::path()};
  return CancelNote(client, *certificate, schemas_, request, clock_);
}

}  // namespace fiscal
