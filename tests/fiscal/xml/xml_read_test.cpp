// The readers of parsed XML: elements by local name whatever their prefix, paths of child
// names, and one trimming rule for every text read.
#include "fiscal/xml/xml_read.h"

#include <gtest/gtest.h>

#include "fiscal/xml/xml_doc.h"

namespace fiscal {
namespace {

TEST(XmlRead, FindsByLocalNameAndTrimsEveryText) {
  const XmlDocPtr doc = ParseXml(
      "<s:Envelope xmlns:s=\"urn:s\"><s:Body>"
      "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe35\">"
      "<ide>\n  <mod> 65\t</mod>\n</ide><det nItem=\"1\"><prod><xProd>Pizza  grande</xProd>"
      "</prod></det><det nItem=\"2\"/><!-- a comment --><det nItem=\"3\"/></infNFe>"
      "<infNFeSupl><qrCode><![CDATA[\r\n    https://qr?p=35|2|1|1|AB\r\n  ]]></qrCode>"
      "</infNFeSupl></NFe></nfeProc></s:Body></s:Envelope>");
  ASSERT_TRUE(doc);
  const xmlNode* envelope = xmlDocGetRootElement(doc.get());
  EXPECT_TRUE(IsElement(envelope, "Envelope"));
  const xmlNode* proc = FirstChildElement(ChildElement(envelope, "Body"));
  ASSERT_TRUE(IsElement(proc, "nfeProc"));
  const xmlNode* inf = ElementAt(proc, "NFe/infNFe");
  ASSERT_TRUE(inf);

  const std::pair<const char*, const char*> texts[] = {
      {"ide/mod", "65"},                    // blanks and a tab around it
      {"det/prod/xProd", "Pizza  grande"},  // the first det; blanks inside stay
      {"ide/cUF", ""},                      // absent
      {"ide/mod/nothing", ""},              // below a leaf
  };
  for (const auto& [path, text] : texts) {
    SCOPED_TRACE(path);
    EXPECT_EQ(TextAt(inf, path), text);
  }
  EXPECT_EQ(TextAt(proc, "NFe/infNFeSupl/qrCode"), "https://qr?p=35|2|1|1|AB");
  EXPECT_EQ(Attribute(inf, "Id"), "NFe35");
  EXPECT_EQ(Attribute(inf, "versao"), "");
  EXPECT_EQ(ChildElements(inf, "det").size(), 3u);
  EXPECT_EQ(ChildElements(inf).size(), 4u);  // the comment is no element
  EXPECT_EQ(Attribute(ChildElements(inf, "det")[2], "nItem"), "3");
  EXPECT_EQ(LocalName(DescendantElement(envelope, "xProd")), "xProd");

  // Nothing found is null all the way down, never a crash.
  EXPECT_EQ(ChildElement(nullptr, "ide"), nullptr);
  EXPECT_EQ(FirstChildElement(nullptr), nullptr);
  EXPECT_EQ(Text(nullptr), "");
  EXPECT_EQ(Attribute(nullptr, "Id"), "");
  EXPECT_TRUE(ChildElements(nullptr, "det").empty());
}

TEST(XmlRead, TellsNamespacesApartAndCollectsEveryMatchBelow) {
  constexpr std::string_view kDsig = "http://www.w3.org/2000/09/xmldsig#";
  // Only XML-DSig's Signature counts, whatever its prefix; one below a match is found too. An
  // element inside an entity reference is the document type's, not the tree's.
  const XmlDocPtr doc = ParseXml(
      "<!DOCTYPE NFe [<!ENTITY e \"<Signature xmlns='http://www.w3.org/2000/09/xmldsig#'/>\">]>"
      "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe><Signature/>&e;</infNFe>"
      "<x:Signature xmlns:x=\"urn:other\"/>"
      "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"a\">"
      "<Object><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"b\"/></Object>"
      "</ds:Signature></NFe>");
  ASSERT_TRUE(doc);
  xmlNode* root = xmlDocGetRootElement(doc.get());

  std::vector<std::string> ids;
  for (xmlNode* signature : DescendantElements(root, "Signature", kDsig)) {
    ids.push_back(Attribute(signature, "Id"));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(DescendantElements(static_cast<const xmlNode*>(root)).size(), 6u);
  EXPECT_FALSE(IsElement(ChildElement(root, "infNFe"), "infNFe", kDsig));
  EXPECT_FALSE(IsElement(nullptr, "Signature", kDsig));
}

}  // namespace
}  // namespace fiscal
