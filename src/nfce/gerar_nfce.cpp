// GerarNfce: the emission of one NFC-e and the answer texts the client reads.
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "fiscal/receipt/danfe_nfce.h"
#include "json/json.h"
#include "nfce/erros.h"
#include "nfce/record_keeper.h"
#include "nfce/tnfce.h"
#include "platform/user_error.h"
#include "tickets/printing.h"

namespace nfce {
namespace {

constexpr int kModeloNfce = 65;

std::string Enviado(int modelo, const std::string& chave, const std::string& nfe_proc) {
  return "{\"modelo\":\"" + std::to_string(modelo) + "\",\"chave\":\"" + json::EscapeString(chave) +
         "\",\"status\":\"enviado\",\"xml\":\"" + EscaparJson(nfe_proc) + "\"}";
}

std::string Cstat(int cstat, const std::string& motivo) {
  return "{\"cstat\":\"" + std::to_string(cstat) + "\",\"motivo\":\"" + json::EscapeString(motivo) +
         "\"}";
}

}  // namespace

std::string TNfce::GerarNfce(bool bImprimir) {
  // Loading and building failures go to the client as they are.
  ConfigurarComponente();
  fComponenteNFe.Notes().clear();
  MontarNfce();
  fiscal::NFe& nfe = fComponenteNFe.Notes().front();
  fComponenteNFe.BuildXml(nfe);

  const std::string erros = fComponenteNFe.CheckRules();
  if (!erros.empty()) throw platform::UserError(MontarErros(erros));

  fiscal::Authorization autorizacao;
  try {
    autorizacao = EnviarNfce(nfe);
  } catch (const std::exception& e) {
    throw platform::UserError(json::ErrorJson(e.what()));
  }
  // Authorized either way: the note stays at the authority and in the save folder.
  if (!fiscal::IsAuthorized(autorizacao.cStat)) {
    throw platform::UserError(Cstat(autorizacao.cStat, autorizacao.xMotivo));
  }
  if (bImprimir) ImprimirDanfe(autorizacao.nfeProc);
  return Enviado(kModeloNfce, autorizacao.chave, autorizacao.nfeProc);
}

// Signs, validates against the schemas and sends synchronously (lot 1). Returns only for an
// authorized note (100 or 150).
fiscal::Authorization TNfce::EnviarNfce(fiscal::NFe& nfe) {
  const std::string signed_xml = fComponenteNFe.SignNote(nfe);
  const auto certificate = fComponenteNFe.LoadCertificate();
  const fiscal::NFeSettings& cfg = fComponenteNFe.Settings();
  fiscal::WebServiceTarget target = webservice_;
  target.uf = cfg.WebServices.UF;
  target.ambiente = static_cast<int>(cfg.WebServices.Ambiente);
  const fiscal::WebServiceClient client(*certificate, target);
  const fiscal::AuthorizationRequest request{
      .signed_nfe = signed_xml,
      .chave = nfe.chave,
      .tpAmb = target.ambiente,
      .save_folder = cfg.WebServices.Salvar ? cfg.Files.PathSalvar : std::filesystem::path(),
      .tentativas = cfg.WebServices.Tentativas,
      .intervalo = std::chrono::milliseconds(cfg.WebServices.IntervaloTentativas),
      .poll_budget = target.exchange_timeout};
  fiscal::Authorization autorizacao = fiscal::AutorizarNFe(client, request, clock_);
  // Authorized all the same: the answer carries the nfeProc, and the service writes the record
  // itself once the folder takes it.
  if (records_ && (!autorizacao.record_kept || !autorizacao.unkept_exchanges.empty())) {
    records_->Missing(MissingRecordOf(request.save_folder, autorizacao));
  }
  return autorizacao;
}

void TNfce::ImprimirDanfe(const std::string& nfe_proc) {
  if (!printing_) throw platform::UserError("Impressao da NFC-e indisponivel");
  const fiscal::TDanfeNFCe& danfe = fComponenteNFe.DANFE();
  const std::unique_ptr<report::Report> receipt = fiscal::CreateDanfeNfce(nfe_proc, danfe);
  printing_->Print(*receipt, danfe.Impressora, 1);
}

}  // namespace nfce
