// TNfce: one per NFC-e request; owns the sale document, its records and the fiscal component.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fiscal/component/nfe_component.h"
#include "fiscal/document/endpoints.h"
#include "fiscal/signing/certificate.h"
#include "fiscal/signing/schema_validation.h"
#include "fiscal/webservice/webservice.h"
#include "fiscal/webservice/webservice_authorization.h"
#include "json/json.h"
#include "nfce/records.h"
#include "nfce/sale_cents.h"
#include "platform/clock.h"

namespace tickets {
class Printing;
}

namespace nfce {

class RecordKeeper;

// What the service builds once and every TNfce borrows.
struct FiscalServices {
  const platform::Clock& clock;
  fiscal::CertificateCache& certificates;
  fiscal::SchemaCache& schemas;
  const fiscal::EndpointTable& endpoints;
  // Base address, extra CA and time-outs of the authority; state and environment come from
  // each note's settings.
  fiscal::WebServiceTarget webservice{};
  // The consumer receipt's printer selection, shared with the tickets; none in the dry run.
  tickets::Printing* printing = nullptr;
  // The software's technical responsible, written into every note when configured.
  fiscal::RespTec resp_tec{};
  // Writes later the record of an authorized note the save folder did not take; none in the
  // dry run.
  RecordKeeper* records = nullptr;
};

// The signed note and the business-rule check's text (one message per line; empty when
// every rule holds).
struct SignedNote {
  std::string xml;
  std::string chave;
  std::string erros;
};

class TNfce {
 public:
  explicit TNfce(const FiscalServices& services);
  // Wipes its copies of the request's secrets: the certificate password and the CSC.
  ~TNfce();
  TNfce(const TNfce&) = delete;
  TNfce& operator=(const TNfce&) = delete;

  // Takes (a share of) the sale document and loads its records; failures carry the client's
  // message.
  void CarregaDados(std::shared_ptr<const json::Value> ABody);

  const std::string& IMP() const { return fIMP; }
  void IMP(std::string value) { fIMP = std::move(value); }
  int32_t MargemDir() const { return fMargemD; }
  void MargemDir(int32_t value) { fMargemD = value; }
  int32_t MargemEsq() const { return fMargemE; }
  void MargemEsq(int32_t value) { fMargemE = value; }
  const std::string& CSC() const { return fCSC; }
  void CSC(std::string value) { fCSC = std::move(value); }
  const std::string& IDCSC() const { return fIDCSC; }
  void IDCSC(std::string value) { fIDCSC = std::move(value); }

  // Configures and builds the note; the whole note (key, QR code) before signing.
  std::string GerarXml();
  // Configures, builds, signs and validates the note, then checks the business rules:
  // everything of an emission short of sending it.
  SignedNote AssinarNfce();
  // The whole emission: configure, build, check the rules, sign, send, print when asked.
  // Returns {"modelo":"65","chave":...,"status":"sent","xml":...}; every other outcome
  // throws platform::UserError whose message is the client's answer.
  std::string GerarNfce(bool bImprimir);

  // Cancels the note the body's `xml` holds with the 110111 event and returns the authority's
  // first event result as the sixteen-line answer, whatever that event's status. The body is
  // parsed here: certificado, senhaCertificado, xml (decoded and loaded before justificativa is
  // read), justificativa. Failures before an answer throw {"erro":"<type> <message>"}; the
  // others throw their own message ("Nenhuma Nota Carregada!", "Value '...' not found").
  std::string GerarCancelamentoNFCE(const std::string& rawBody);
  // Prints the consumer receipt of every note AXML holds (decoded first) on IMP with the
  // margins; a note without its protocol prints all the same. Throws "Nenhuma Nota Carregada!"
  // when the text holds none.
  void ReimprimirNFCE(const std::string& AXML);

  // For tests and the receipt: the component as configured and built.
  const fiscal::TComponenteNFe& Component() const { return fComponenteNFe; }
  const TEmpresa& Empresa() const { return fEmpresa; }
  const TCliente& Cliente() const { return fCliente; }
  const TPagamento& Pagamento() const { return fPagamento; }
  const std::string& Caminho() const { return fCaminho; }
  int32_t NroNfce() const { return fNroNfce; }
  const std::string& SenhaCert() const { return fSenhaCert; }
  const std::string& CaminhoCert() const { return fCaminhoCert; }
  const std::string& NumSerieCert() const { return fNumSerieCert; }
  const std::string& Natureza() const { return fNatureza; }

  // Each call sets every setting again; public for the operations of later requests.
  void ConfigurarComponente();

 private:
  void MontarNfce();
  void MontarIde(fiscal::NFe& nfe) const;
  void MontarEmit(fiscal::NFe& nfe) const;
  void MontarDest(fiscal::NFe& nfe) const;
  // The ICMS the front end sent for an item, and the item's value it was sent for (the
  // product less the item's own discount).
  struct SentIcms {
    fiscal::Fixed4 base, rate, value, item_value;
  };
  void MontarItem(fiscal::NFe& nfe, const json::Value& item, int position,
                  const ItemCents& settled);
  void MontarIcmsProprio(fiscal::Det& det, const SentIcms& sent, int position) const;
  std::vector<ItemCents> SettledItems() const;
  void MontarTotais(fiscal::NFe& nfe) const;
  void MontarPagamentos(fiscal::NFe& nfe);
  bool Simples() const { return fEmpresa.FLG_SIMPLES == "S"; }
  // A trial note: the standard's homologation texts replace the first item and the name.
  bool Homologacao() const {
    return fComponenteNFe.Settings().WebServices.Ambiente == fiscal::TaxEnvironment::taHomologacao;
  }
  fiscal::Authorization EnviarNfce(fiscal::NFe& nfe);
  void ImprimirDanfe(const std::string& nfe_proc);
  void CarregarXml(const std::string& xml);

  const platform::Clock& clock_;
  fiscal::WebServiceTarget webservice_;
  fiscal::RespTec resp_tec_;
  tickets::Printing* printing_;
  RecordKeeper* records_;
  fiscal::TComponenteNFe fComponenteNFe;
  fiscal::TDanfeNFCe fDanfeNFCe;
  std::string fIMP;
  int32_t fMargemD = 0;
  int32_t fMargemE = 0;
  std::string fCSC;
  std::string fIDCSC;
  TEmpresa fEmpresa;
  TCliente fCliente;
  TPagamento fPagamento;
  TProduto fProduto;
  std::string fNumSerieCert;
  std::string fSenhaCert;
  std::string fCaminhoCert;
  std::string fCaminho;
  std::string fNatureza;
  int32_t fNroNfce = 0;
  std::shared_ptr<const json::Value> fJsonVenda;
  // These point into fJsonVenda.
  const json::Value* fJsonCliente = nullptr;
  const json::Value* fJsonEmpresa = nullptr;
  const json::Value* fJsonPagamento = nullptr;
  const json::Value* fArrayPagamento = nullptr;
  const json::Value* fArrayProduto = nullptr;
};

}  // namespace nfce
