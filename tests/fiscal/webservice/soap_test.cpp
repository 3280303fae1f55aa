// Answers as the authorities write them: SOAP 1.2 and 1.1, wrappers, prefixes, encodings.
#include "fiscal/webservice/soap.h"

#include <gtest/gtest.h>

#include "fiscal/webservice/webservice.h"

namespace fiscal {
namespace {

const std::string kProt =
    "<protNFe versao=\"4.00\"><infProt Id=\"ID135250000012345\"><tpAmb>1</tpAmb><verAplic>SP_NFCE"
    "</verAplic><chNFe>35250711222333000181650010000001231839204610</chNFe><dhRecbto>2025-07-15T1"
    "2:35:01-03:00</dhRecbto><nProt>135250000012345</nProt><digVal>SnBlar4tqxWWAb7GIMeLaynBqlI=</d"
    "igVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";

const std::string kRet =
    "<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
    "<tpAmb>1</tpAmb><verAplic>SP_NFCE</verAplic><cStat>104</cStat>"
    "<xMotivo>Lote processado</xMotivo><cUF>35</cUF><dhRecbto>2025-07-15T12:"
    "35:01-03:00</dhRecbto>" +
    kProt + "</retEnviNFe>";

std::string Soap12(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/"
         "2003/05/soap-envelope\"><soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

// Every element with the prefix "n" bound to the NF-e namespace, as some servers write it.
std::string Prefixed(const std::string& xml) {
  std::string out;
  for (size_t i = 0; i < xml.size(); ++i) {
    out += xml[i];
    if (xml[i] != '<') continue;
    if (xml[i + 1] == '/') out += xml[++i];
    out += "n:";
  }
  const size_t ns = out.find("xmlns=");
  if (ns != std::string::npos) out.replace(ns, 6, "xmlns:n=");
  return out;
}

WebServiceAnswer Parse(const std::string& answer) {
  return ParseAnswer(ServiceOf(SoapOperation::NFeAutorizacao4),
                     Exchange{"NFeAutorizacao4", "https://x", "", answer});
}

TEST(SoapEnvelope, WrapsTheMessageAsTheStandardShows) {
  EXPECT_EQ(SoapEnvelope(ServiceOf(SoapOperation::NFeStatusServico4),
                         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><consStatServ/>"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope xmlns:soap12=\"http://www."
            "w3.org/2003/05/soap-envelope\"><soap12:Body><nfeDadosMsg xmlns=\"http://www.portalfisc"
            "al.inf.br/nfe/wsdl/NFeStatusServico4\"><consStatServ/></nfeDadosMsg></soap12:Body></so"
            "ap12:Envelope>");
  EXPECT_EQ(SoapContentType(ServiceOf(SoapOperation::NFeAutorizacao4)),
            "application/soap+xml; charset=utf-8; action=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
            "NFeAutorizacao4/nfeAutorizacaoLote\"");
}

TEST(SoapAnswer, ReadsTheFormsAuthoritiesUse) {
  std::string latin1 = Soap12(
      "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
      "NFeAutorizacao4\">" +
      kRet + "</nfeResultMsg>");
  latin1.replace(latin1.find("utf-8"), 5, "ISO-8859-1");
  latin1.replace(latin1.find("Lote processado"), 15, "Lote processado \xE0 vista");
  const std::string prefixed = Prefixed(kRet);
  std::string prefixed_prot = Prefixed(kProt);
  prefixed_prot.insert(prefixed_prot.find(' '), " xmlns:n=\"http://www.portalfiscal.inf.br/nfe\"");
  struct Case {
    std::string name;
    std::string answer;
    std::string xMotivo;
    std::string protocol;
  };
  const Case cases[] = {
      {"soap 1.2",
       Soap12("<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
              "NFeAutorizacao4\">" +
              kRet + "</nfeResultMsg>"),
       "Lote processado", kProt},
      {"soap 1.1, other wrapper",
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
       "<nfeAutorizacaoLoteResult "
       "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4\">" +
           kRet + "</nfeAutorizacaoLoteResult></soap:Body></soap:Envelope>",
       "Lote processado", kProt},
      {"no wrapper", Soap12(kRet), "Lote processado", kProt},
      {"latin-1", latin1, "Lote processado \xC3\xA0 vista", kProt},
      {"prefixed", Soap12("<r xmlns=\"urn:x\">" + prefixed + "</r>"), "Lote processado",
       prefixed_prot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = Parse(c.answer);
    EXPECT_EQ(answer.cStat, 104);
    EXPECT_EQ(answer.xMotivo, c.xMotivo);
    EXPECT_EQ(answer.cUF, "35");
    ASSERT_TRUE(answer.protocol);
    EXPECT_EQ(answer.protocol->xml, c.protocol);
    EXPECT_EQ(answer.protocol->cStat, 100);
    EXPECT_EQ(answer.protocol->nProt, "135250000012345");
    EXPECT_EQ(answer.protocol->digVal, "SnBlar4tqxWWAb7GIMeLaynBqlI=");
  }
}

TEST(SoapAnswer, UnusableAnswersAreFailuresThatMayHaveArrived) {
  const std::pair<std::string, std::string> cases[] = {
      {Soap12("<soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code><soap:Reason>"
              "<soap:Text xml:lang=\"en\">Bad request</soap:Text></soap:Reason></soap:Fault>"),
       "Resposta invalida da SEFAZ (NFeAutorizacao4): Bad request"},
      {Soap12("<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>217</cStat>"
              "</retConsSitNFe>"),
       "Resposta invalida da SEFAZ (NFeAutorizacao4)"},
      {"<html>502 Bad Gateway</html>", "Resposta invalida da SEFAZ (NFeAutorizacao4)"},
      {"", "Resposta invalida da SEFAZ (NFeAutorizacao4)"},
  };
  for (const auto& [answer, message] : cases) {
    try {
      Parse(answer);
      ADD_FAILURE() << answer;
    } catch (const WebServiceError& e) {
      EXPECT_EQ(std::string(e.what()), message);
      EXPECT_TRUE(e.MaybeDelivered());
    }
  }
}

}  // namespace
}  // namespace fiscal
