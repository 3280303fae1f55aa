// The event service (cancellation, 110111): what an authority checks of an event, in its order.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "fiscal/signing/signature.h"
#include "fiscal/webservice/soap.h"
#include "fiscal/webservice/webservice_messages.h"
#include "fiscal/xml/xml_doc.h"
#include "platform/user_error.h"
#include "sim_xml.h"
#include "simulator.h"

namespace sefaz_sim {
namespace {

// The tolerance an authority gives a clock ahead of its own.
constexpr std::chrono::minutes kFutureTolerance{5};

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return {};
  const size_t end = text.find(close, start + open.size());
  return end == std::string::npos ? std::string()
                                  : text.substr(start + open.size(), end - start - open.size());
}

// The texts of one received event that every answer repeats.
struct Received {
  std::string tpAmb, cOrgao, chNFe, tpEvento, nSeqEvento, CNPJ, dhEvento, nProt;
};

std::string RetEvento(const Received& r, int cStat, const std::string& xMotivo,
                      const std::string& nProt) {
  std::string text = "<retEvento versao=\"1.00\"><infEvento" +
                     (nProt.empty() ? std::string{} : " Id=\"ID" + nProt + "\"") + ">" +
                     Leaf("tpAmb", r.tpAmb) + Leaf("verAplic", kSimVerAplic) +
                     Leaf("cOrgao", r.cOrgao) + Leaf("cStat", std::to_string(cStat)) +
                     Leaf("xMotivo", xMotivo) + Leaf("chNFe", r.chNFe) +
                     Leaf("tpEvento", r.tpEvento);
  if (cStat == 135) text += Leaf("xEvento", "Cancelamento homologado");
  text += Leaf("nSeqEvento", r.nSeqEvento) + Leaf("dhRegEvento", BrasiliaNow());
  if (!nProt.empty()) text += Leaf("nProt", nProt);
  return text + "</infEvento></retEvento>";
}

}  // namespace

void Simulator::SetCancelDeadline(std::chrono::seconds deadline) {
  std::lock_guard lock(mutex_);
  options_.cancel_deadline = deadline;
}

std::string Simulator::RecepcaoEvento(const std::string& message) {
  fiscal::XmlDocPtr doc = fiscal::ParseXml(message);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  xmlNode* evento = ChildNamed(root, "evento");
  xmlNode* inf = ChildNamed(evento, "infEvento");
  // The answer is in the environment this authority serves, whatever the event says.
  const Received r{.tpAmb = options_.ambiente,
                   .cOrgao = TextOf(ChildNamed(inf, "cOrgao")),
                   .chNFe = TextOf(ChildNamed(inf, "chNFe")),
                   .tpEvento = TextOf(ChildNamed(inf, "tpEvento")),
                   .nSeqEvento = TextOf(ChildNamed(inf, "nSeqEvento")),
                   .CNPJ = TextOf(ChildNamed(inf, "CNPJ")),
                   .dhEvento = TextOf(ChildNamed(inf, "dhEvento")),
                   .nProt = TextOf(PathOf(inf, {"detEvento", "nProt"}))};
  const std::string idLote = TextOf(ChildNamed(root, "idLote"));
  auto lot = [&](int cStat, const std::string& xMotivo, const std::string& rest) {
    return "<retEnvEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">" +
           Leaf("idLote", idLote.empty() ? "1" : idLote) + Leaf("tpAmb", r.tpAmb) +
           Leaf("verAplic", kSimVerAplic) + Leaf("cOrgao", r.cOrgao.empty() ? "91" : r.cOrgao) +
           Leaf("cStat", std::to_string(cStat)) + Leaf("xMotivo", xMotivo) + rest +
           "</retEnvEvento>";
  };
  const auto problems = schemas_.Validate(options_.schemas, "envEventoCancNFe_v1.00.xsd", message);
  if (!problems.empty()) {
    return lot(215, "Rejeição: Falha no schema XML [" + problems.front() + "]", "");
  }
  auto processed = [&](int cStat, const std::string& xMotivo, const std::string& nProt = "") {
    return lot(128, "Lote de Evento Processado", RetEvento(r, cStat, xMotivo, nProt));
  };
  if (!fiscal::VerifySignature(message)) {
    return processed(297, "Rejeição: Assinatura difere do calculado");
  }
  if (TextOf(ChildNamed(inf, "tpAmb")) != r.tpAmb) return processed(252, kAmbienteDiverge);
  const std::string signer = SignatureCnpj(ChildNamed(evento, "Signature"));
  if (signer.size() < 8 || r.CNPJ.compare(0, 8, signer, 0, 8) != 0) {
    return processed(213,
                     "Rejeição: CNPJ-Base do Autor difere do CNPJ-Base do Certificado Digital");
  }
  if (r.chNFe.compare(6, 8, r.CNPJ, 0, 8) != 0) {
    return processed(574, "Rejeição: O autor do evento diverge do emissor da NF-e");
  }
  const auto now = std::chrono::system_clock::now();
  const auto dhEvento = InstantOf(r.dhEvento);
  if (!dhEvento || *dhEvento > now + kFutureTolerance) {
    return processed(578,
                     "Rejeição: A data do evento não pode ser maior que a data do "
                     "processamento");
  }
  std::lock_guard lock(mutex_);
  auto it = notes_.find(r.chNFe);
  if (it == notes_.end()) return processed(580, "Rejeição: O evento exige uma NF-e autorizada");
  Note& note = it->second;
  if (!note.procEventoNFe.empty()) return processed(573, "Rejeição: Duplicidade de evento");
  if (r.nProt != note.nProt) {
    return processed(222, "Rejeição: Protocolo de Autorização de Uso difere do cadastrado");
  }
  const auto authorized = InstantOf(Between(note.protNFe, "<dhRecbto>", "</dhRecbto>"));
  if (!authorized || now - *authorized >= options_.cancel_deadline) {
    return processed(501, "Rejeição: Prazo de cancelamento superior ao previsto na Legislação");
  }
  try {
    const std::string ret = RetEvento(r, 135, "Evento registrado e vinculado a NF-e", NextNumber());
    Note registered = note;
    registered.procEventoNFe = fiscal::ProcEventoNFe(fiscal::RawElement(message, "evento"), ret);
    if (!options_.state.empty()) KeepNote(r.chNFe, registered);
    note = std::move(registered);
    return lot(128, "Lote de Evento Processado", ret);
  } catch (const platform::UserError&) {
    return processed(999, "Rejeição: Erro não catalogado (estado não gravado)");
  }
}

}  // namespace sefaz_sim
