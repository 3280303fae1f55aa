// Writing the cancellation event.
#include "fiscal/xml/cancel_event.h"

#include <cstdio>

#include "fiscal/xml/xml_text.h"

namespace fiscal {

std::string EventoId(const std::string& tpEvento, const std::string& chNFe, int nSeqEvento) {
  char sequence[8];
  std::snprintf(sequence, sizeof sequence, "%02d", nSeqEvento);
  return "ID" + tpEvento + chNFe + sequence;
}

std::string EventoCancelamentoXml(const EventoCancelamento& e) {
  XmlText xml;
  xml.Open("evento", " xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"");
  xml.Open("infEvento",
           " Id=\"" + EscapeXml(EventoId(kTpEventoCancelamento, e.chNFe, e.nSeqEvento)) + "\"");
  xml.Leaf("cOrgao", e.cOrgao);
  xml.Leaf("tpAmb", std::to_string(e.tpAmb));
  if (!e.CNPJ.empty()) {
    xml.Leaf("CNPJ", e.CNPJ);
  } else {
    xml.Leaf("CPF", e.CPF);
  }
  xml.Leaf("chNFe", e.chNFe);
  xml.Leaf("dhEvento", e.dhEvento);
  xml.Leaf("tpEvento", kTpEventoCancelamento);
  xml.Leaf("nSeqEvento", std::to_string(e.nSeqEvento));
  xml.Leaf("verEvento", "1.00");
  xml.Open("detEvento", " versao=\"1.00\"");
  xml.Leaf("descEvento", "Cancelamento");
  xml.Leaf("nProt", e.nProt);
  xml.Leaf("xJust", e.xJust);
  xml.Close("detEvento");
  xml.Close("infEvento");
  xml.Close("evento");
  return xml.Take();
}

}  // namespace fiscal
