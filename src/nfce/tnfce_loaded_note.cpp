// GerarCancelamentoNFCE and ReimprimirNFCE: the operations on a note loaded back from its XML.
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "json/json.h"
#include "nfce/cancellation_answer.h"
#include "nfce/entity_decoding.h"
#include "nfce/kept_notes.h"
#include "nfce/note_state.h"
#include "nfce/save_folders.h"
#include "nfce/tnfce.h"
#include "platform/regional.h"
#include "platform/secret_members.h"
#include "platform/user_error.h"

namespace nfce {
namespace {

constexpr const char* kNenhumaNota = "Nenhuma Nota Carregada!";

// The failure's type as the client reads it in the erro text.
std::string TypeName(const std::exception& e) {
  if (dynamic_cast<const fiscal::WebServiceError*>(&e)) return "WebServiceError";
  if (dynamic_cast<const platform::UserError*>(&e)) return "UserError";
  return "Exception";
}

// A note issued offline exists for the authority only once it is sent and authorized: until
// then there is nothing there to cancel, and the event would only be refused.
void RefuseUntilAuthorized(const fiscal::LoadedNote& note, std::filesystem::path own_folder) {
  std::vector<std::filesystem::path> folders = NoteSaveFolders();
  folders.push_back(std::move(own_folder));
  for (const auto& folder : folders) {
    if (!ReadNoteStateFile(folder, note.chave)) continue;
    const NoteState state = CurrentNoteState(folder, note.chave);
    if (state.status == NoteStatus::kContingencyPending) {
      throw platform::UserError(json::ErrorJson(
          "NFC-e " + note.chave +
          " emitida em contingencia e ainda nao autorizada: ela precisa chegar a SEFAZ antes de "
          "ser cancelada. O servico a envia assim que a SEFAZ responder; cancele depois."));
    }
    if (state.status == NoteStatus::kRejected && note.tpEmis == "9") {
      throw platform::UserError(json::ErrorJson(
          "NFC-e " + note.chave + " emitida em contingencia foi rejeitada pela SEFAZ (" +
          std::to_string(state.cStat) + " " + state.xMotivo + "): nao ha o que cancelar"));
    }
  }
}

}  // namespace

void TNfce::LoadNotesFromXml(const std::string& xml) {
  // The note as it was saved, or under the layers of entity encoding a front end put over it:
  // peeled one layer at a time, so that the note's own escapes ("Bar &amp; Cia", "&lt;") stay
  // escapes and no layer is undone twice.
  const std::string peeled = UndoEntityEncoding(xml);
  std::vector<fiscal::LoadedNote> notes;
  try {
    notes = fiscal::LoadNotes(peeled);
  } catch (const platform::UserError&) {
    // Not a note under whole layers of encoding: DecodificarXml's decoding of every entity, for
    // the front ends that encode only some of them.
    fComponenteNFe.AddNotesFromXml(DecodificarXml(xml));
    return;
  }
  if (notes.empty()) {
    fComponenteNFe.AddNotesFromXml(DecodificarXml(xml));
    return;
  }
  for (auto& note : notes) fComponenteNFe.LoadedNotes().push_back(std::move(note));
}

std::string TNfce::GerarCancelamentoNFCE(const std::string& rawBody) {
  fComponenteNFe.Notes().clear();
  fComponenteNFe.LoadedNotes().clear();
  const std::unique_ptr<json::Value> body = json::ParseJSONValue(rawBody);
  if (!body) throw platform::UserError("JSON Invalido!");
  fCaminhoCert = json::GetValue<std::string>(*body, "certificado");
  fSenhaCert = json::GetValue<std::string>(*body, platform::kCertificatePasswordMember);
  ConfigurarComponente();
  LoadNotesFromXml(json::GetValue<std::string>(*body, "xml"));
  if (fComponenteNFe.LoadedNotes().empty()) throw platform::UserError(kNenhumaNota);
  const std::string xJust = json::GetValue<std::string>(*body, "justificativa");
  RefuseUntilAuthorized(fComponenteNFe.LoadedNotes().front(),
                        fComponenteNFe.Settings().Files.PathSalvar);
  // The event is kept beside its note, whichever folder the sale kept it in: the note's own
  // files then say it is cancelled, to the operator's page and to the record keeper.
  if (auto kept = FindKeptNote(NoteSaveFolders(), fComponenteNFe.LoadedNotes().front().chave)) {
    fComponenteNFe.Settings().Files.PathSalvar = kept->file.parent_path();
  }

  fiscal::EventOutcome outcome;
  try {
    outcome =
        fComponenteNFe.SendCancellation(fComponenteNFe.LoadedNotes().front(), xJust, webservice_);
  } catch (const std::exception& e) {
    if (fiscal::FromAuthority(e)) AuthorityFailed("cancellation", e.what());
    throw platform::UserError(json::ErrorJson(TypeName(e) + " " + e.what()));
  }
  return CancellationAnswer(outcome.event, outcome.procEventoNFe, platform::Regional::Current());
}

void TNfce::ReimprimirNFCE(const std::string& AXML) {
  ConfigurarComponente();
  fComponenteNFe.LoadedNotes().clear();
  LoadNotesFromXml(AXML);
  if (fComponenteNFe.LoadedNotes().empty()) throw platform::UserError(kNenhumaNota);
  for (const fiscal::LoadedNote& note : fComponenteNFe.LoadedNotes()) PrintReceipt(note);
}

}  // namespace nfce
