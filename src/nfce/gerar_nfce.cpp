// GerarNfce: the emission of one NFC-e and the answer texts the client reads; and the same
// sale issued offline, in contingency.
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "fiscal/receipt/danfe_nfce.h"
#include "fiscal/webservice/webservice_save_folder.h"
#include "json/json.h"
#include "nfce/emission_answers.h"
#include "nfce/note_state.h"
#include "nfce/record_keeper.h"
#include "nfce/tnfce.h"
#include "platform/user_error.h"
#include "tickets/printing.h"

namespace nfce {
namespace {

constexpr int kModeloNfce = 65;

std::string Answer(int modelo, const std::string& chave, const char* status,
                   const std::string& xml) {
  return "{\"modelo\":\"" + std::to_string(modelo) + "\",\"chave\":\"" + json::EscapeString(chave) +
         "\",\"status\":\"" + status + "\",\"xml\":\"" + EscaparJson(xml) + "\"}";
}

std::string SentAnswer(int modelo, const std::string& chave, const std::string& nfe_proc) {
  return Answer(modelo, chave, "enviado", nfe_proc);
}

std::string RefusedAnswer(int cstat, const std::string& motivo) {
  return "{\"cstat\":\"" + std::to_string(cstat) + "\",\"motivo\":\"" + json::EscapeString(motivo) +
         "\"}";
}

bool IsPending(NoteStatus status) {
  return status == NoteStatus::kContingencyPending || status == NoteStatus::kIssued ||
         status == NoteStatus::kSentWithoutAnswer;
}

}  // namespace

std::string TNfce::GerarNfce(bool bImprimir) {
  const PreparedNote note = PrepareNote(fiscal::EmissionForm::teNormal);
  fiscal::Authorization autorizacao;
  try {
    autorizacao = SendNote(note);
  } catch (const std::exception& e) {
    throw platform::UserError(json::ErrorJson(e.what()));
  }
  return AnswerIssued(autorizacao, bImprimir);
}

std::shared_ptr<const fiscal::Certificate> TNfce::SaleCertificate() {
  if (!certificate_) certificate_ = fComponenteNFe.LoadCertificate();
  return certificate_;
}

// Loading and building failures go to the client as they are; the rules' as their list; the
// certificate's, signing's and validation's as the error answer. The note is written once.
PreparedNote TNfce::PrepareNote(fiscal::EmissionForm form, const std::string& reason) {
  ConfigurarComponente();
  fComponenteNFe.Settings().General.FormaEmissao = form;
  contingency_reason_ = reason;
  fComponenteNFe.Notes().clear();
  MontarNfce();
  fiscal::NFe& nfe = fComponenteNFe.Notes().front();
  const std::string built = fComponenteNFe.BuildXml(nfe);

  std::string certificate_failure;
  try {
    SaleCertificate();
  } catch (const std::exception& e) {
    certificate_failure = e.what();  // the rules come first, as the shop fixes those first
  }
  const std::string erros = fComponenteNFe.CheckRules(certificate_.get());
  if (!erros.empty()) throw platform::UserError(MontarErros(erros));
  if (!certificate_) throw platform::UserError(json::ErrorJson(certificate_failure));
  try {
    return {fComponenteNFe.SignNote(nfe, built, *certificate_), nfe.chave, certificate_};
  } catch (const std::exception& e) {
    throw platform::UserError(json::ErrorJson(e.what()));
  }
}

fiscal::WebServiceTarget TNfce::AuthorityTarget() const {
  const fiscal::NFeSettings& cfg = fComponenteNFe.Settings();
  fiscal::WebServiceTarget target = webservice_;
  target.uf = cfg.WebServices.UF;
  target.ambiente = cfg.WebServices.Ambiente;
  return target;
}

int TNfce::StateCode() const {
  const auto& notes = fComponenteNFe.Notes();
  return notes.empty() ? 0 : notes.front().ide.cUF;
}

// Sends synchronously (lot 1). Returns only for an authorized note (100 or 150).
fiscal::Authorization TNfce::SendNote(const PreparedNote& note) {
  const fiscal::NFeSettings& cfg = fComponenteNFe.Settings();
  const fiscal::WebServiceTarget target = AuthorityTarget();
  const fiscal::WebServiceClient client(*note.certificate, target);
  const fiscal::AuthorizationRequest request{
      .signed_nfe = note.xml,
      .chave = note.chave,
      .tpAmb = static_cast<int>(target.ambiente),
      .save_folder = cfg.WebServices.Salvar ? cfg.Files.PathSalvar : std::filesystem::path(),
      .tentativas = cfg.WebServices.Tentativas,
      .intervalo = std::chrono::milliseconds(cfg.WebServices.IntervaloTentativas),
      .poll_budget = target.exchange_timeout};
  fiscal::Authorization autorizacao;
  try {
    autorizacao = fiscal::AutorizarNFe(client, request, clock_);
  } catch (const std::exception& e) {
    // Whether the sale then fails or goes offline, the technician sees why.
    if (fiscal::FromAuthority(e)) AuthorityFailed("sale", e.what());
    // It may be at the authority: the service asks for it by its key, so that its state
    // settles without waiting for the front end to send the sale again.
    const auto* failed = dynamic_cast<const fiscal::WebServiceError*>(&e);
    if (failed && failed->MaybeDelivered() && !request.save_folder.empty()) {
      KeepUnanswered(request.save_folder, note.chave);
    }
    throw;
  }
  // Authorized all the same: the answer carries the nfeProc, and the service writes the record
  // itself once the folder takes it.
  if (records_ && (!autorizacao.record_kept || !autorizacao.unkept_exchanges.empty())) {
    records_->Missing(MissingRecordOf(request.save_folder, autorizacao));
  }
  return autorizacao;
}

std::string TNfce::AnswerIssued(const fiscal::Authorization& autorizacao, bool print) {
  // Authorized either way: the note stays at the authority and in the save folder.
  if (!fiscal::IsAuthorized(autorizacao.cStat)) {
    AuthorityFailed("sale", std::to_string(autorizacao.cStat) + " " + autorizacao.xMotivo);
    throw platform::UserError(RefusedAnswer(autorizacao.cStat, autorizacao.xMotivo));
  }
  if (print) PrintReceipt(autorizacao.nfeProc);
  return SentAnswer(kModeloNfce, autorizacao.chave, autorizacao.nfeProc);
}

void TNfce::SetAsideUnsent(const PreparedNote& note, const std::string& why) {
  try {
    const fiscal::SaveFolder folder(fComponenteNFe.Settings().Files.PathSalvar, clock_);
    WriteNoteStateFile(folder, NoteState{.chave = note.chave,
                                         .status = NoteStatus::kIssued,
                                         .xMotivo = "Nao enviada: " + why});
  } catch (const std::exception&) {
    // Without it the number stays out of contingency: the safe side.
  }
}

std::string TNfce::IssueOffline(bool print, const ContingencySettings& settings) {
  const PreparedNote note = PrepareNote(fiscal::EmissionForm::teOffLine, settings.reason);
  const std::filesystem::path& path = fComponenteNFe.Settings().Files.PathSalvar;
  const fiscal::SaveFolder folder(path, clock_);
  const fiscal::NFe& nfe = fComponenteNFe.Notes().front();
  const std::string numero =
      std::to_string(nfe.ide.nNF) + " serie " + std::to_string(nfe.ide.serie);

  // The same sale issued online before: authorized, it is that note; sent without an answer,
  // its number may be authorized already and must never be issued again in another form.
  const std::string normal = KeyWithEmissionForm(note.chave, 1);
  if (!folder.Matching(normal + "-", fiscal::kNoteSuffix).empty()) {
    const NoteState state = CurrentNoteState(path, normal);
    if (fiscal::IsAuthorized(state.cStat) &&
        (state.status == NoteStatus::kAuthorized || state.status == NoteStatus::kAuthorizedLate)) {
      const std::string nfe_proc = fiscal::ReadKeptFile(fiscal::ProcFile(path, normal));
      if (!nfe_proc.empty()) {
        if (print) PrintReceipt(nfe_proc);
        return SentAnswer(kModeloNfce, normal, nfe_proc);
      }
    }
    const auto kept = ReadNoteStateFile(path, normal);
    if (!kept || kept->status != NoteStatus::kIssued) {
      throw platform::UserError(
          json::ErrorJson("NFC-e " + numero +
                          " enviada a SEFAZ sem resposta: nao pode ser emitida em "
                          "contingencia. Envie a venda de novo quando a SEFAZ responder."));
    }
  }

  // The same sale issued offline before: that note, as long as the authority has not refused it.
  if (const auto kept = ReadNoteStateFile(path, note.chave)) {
    const NoteState state = CurrentNoteState(path, note.chave);
    if (state.status == NoteStatus::kAuthorized || state.status == NoteStatus::kAuthorizedLate) {
      const std::string nfe_proc = fiscal::ReadKeptFile(fiscal::ProcFile(path, note.chave));
      if (print) PrintReceipt(nfe_proc);
      return SentAnswer(kModeloNfce, note.chave, nfe_proc);
    }
    const auto notes = folder.Matching(note.chave + "-", fiscal::kNoteSuffix);
    if (IsPending(state.status) && !notes.empty()) {
      const std::string signed_nfe = fiscal::ReadKeptFile(notes.back());
      if (print) PrintOffline(signed_nfe, settings.establishment_copies);
      return Answer(kModeloNfce, note.chave, "contingencia", signed_nfe);
    }
    throw platform::UserError(
        json::ErrorJson("NFC-e " + numero + " emitida em contingencia e recusada pela SEFAZ (" +
                        std::to_string(state.cStat) + " " + state.xMotivo + ")"));
  }

  // Kept for good, and known as pending, before the consumer holds a receipt of it. A note
  // of this key kept by an earlier try whose state the disk refused is that sale's note: it
  // may be sent already, so it is the one answered and printed, never a second signing.
  const auto earlier = folder.Matching(note.chave + "-", fiscal::kNoteSuffix);
  const std::string signed_nfe = earlier.empty() ? note.xml : fiscal::ReadKeptFile(earlier.back());
  if (signed_nfe.empty()) {
    throw platform::UserError(
        json::ErrorJson("NFC-e " + numero + " guardada ilegivel: " + earlier.back().string()));
  }
  try {
    if (earlier.empty()) folder.KeepNew(note.chave, fiscal::kNoteSuffix, signed_nfe);
    WriteNoteStateFile(folder,
                       NoteState{.chave = note.chave, .status = NoteStatus::kContingencyPending});
  } catch (const std::exception& e) {
    throw platform::UserError(json::ErrorJson(e.what()));
  }
  if (contingency_pending_) contingency_pending_(path, note.chave);
  if (print) PrintOffline(signed_nfe, settings.establishment_copies);
  return Answer(kModeloNfce, note.chave, "contingencia", signed_nfe);
}

void TNfce::AuthorityFailed(std::string_view doing, std::string_view message) const {
  if (authority_failed_) authority_failed_(doing, message);
}

void TNfce::KeepUnanswered(const std::filesystem::path& folder, const std::string& chave) {
  try {
    WriteNoteStateFile(fiscal::SaveFolder(folder, clock_),
                       NoteState{.chave = chave, .status = NoteStatus::kSentWithoutAnswer});
  } catch (const platform::UserError&) {
    // The kept note without a state or record is asked for at the next start all the same.
  }
  if (records_) records_->Unanswered(folder, chave);
}

void TNfce::PrintReceipt(const std::string& nfe_proc) {
  if (!printing_) throw platform::UserError("Impressao da NFC-e indisponivel");
  const fiscal::TDanfeNFCe& danfe = fComponenteNFe.DANFE();
  const std::unique_ptr<report::Report> receipt = fiscal::CreateDanfeNfce(nfe_proc, danfe);
  printing_->Print(*receipt, danfe.Impressora, 1);
}

void TNfce::PrintReceipt(const fiscal::LoadedNote& note) {
  if (!note.receipt) return PrintReceipt(note.xml);  // to fail with the reason
  if (!printing_) throw platform::UserError("Impressao da NFC-e indisponivel");
  const fiscal::TDanfeNFCe& danfe = fComponenteNFe.DANFE();
  printing_->Print(*fiscal::CreateDanfeNfce(*note.receipt, danfe), danfe.Impressora, 1);
}

// The consumer's receipt, then the establishment's copies, kept until the note is authorized.
void TNfce::PrintOffline(const std::string& signed_nfe, int establishment_copies) {
  if (!printing_) throw platform::UserError("Impressao da NFC-e indisponivel");
  const fiscal::TDanfeNFCe& danfe = fComponenteNFe.DANFE();
  fiscal::DanfeData data = fiscal::ReadDanfeData(signed_nfe);
  printing_->Print(*fiscal::CreateDanfeNfce(data, danfe), danfe.Impressora, 1);
  if (establishment_copies <= 0) return;
  data.establishment_copy = true;
  printing_->Print(*fiscal::CreateDanfeNfce(data, danfe), danfe.Impressora, establishment_copies);
}

}  // namespace nfce
