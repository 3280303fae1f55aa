// XMLDSig of NF-e documents through xmlsec (OpenSSL backend).
#include "fiscal/signing/signature.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <vector>

#include "fiscal/signing/signature_init.h"
#include "fiscal/xml/xml_doc.h"
#include "fiscal/xml/xml_read.h"
#include "platform/free_with.h"
#include "platform/user_error.h"

namespace fiscal {
namespace {

using platform::UserError;

using platform::FreeWith;
using XmlNodePtr = std::unique_ptr<xmlNode, FreeWith<xmlFreeNode>>;
using XmlBufferPtr = std::unique_ptr<xmlBuffer, FreeWith<xmlBufferFree>>;
using DSigCtxPtr = std::unique_ptr<xmlSecDSigCtx, FreeWith<xmlSecDSigCtxDestroy>>;
using SecKeyPtr = std::unique_ptr<xmlSecKey, FreeWith<xmlSecKeyDestroy>>;
using SecKeyDataPtr = std::unique_ptr<xmlSecKeyData, FreeWith<xmlSecKeyDataDestroy>>;
using EvpKeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;

// What a Signature and its certificate are looked for by: another vocabulary's elements of the
// same names are not ours to check.
std::string_view DsigNs() { return Chars(xmlSecDSigNs); }

// The parser does not know that Id is an ID without the schema; tell it, as references need.
// False when two elements share an Id, which would let a signature cover the wrong one.
bool RegisterId(xmlDoc* doc, const xmlNode* element) {
  xmlAttr* attr = xmlHasProp(element, BAD_CAST "Id");
  if (!attr) return true;
  XmlCharPtr value{xmlNodeListGetString(doc, attr->children, 1)};
  return value && xmlAddID(nullptr, doc, value.get(), attr);
}

// Every element's Id, the root's first.
bool RegisterIds(xmlDoc* doc) {
  const xmlNode* root = xmlDocGetRootElement(doc);
  return RegisterId(doc, root) &&
         std::ranges::all_of(DescendantElements(root),
                             [doc](const xmlNode* element) { return RegisterId(doc, element); });
}

std::string Serialize(xmlNode* node) {
  XmlBufferPtr buffer{xmlBufferCreate()};
  if (!buffer) throw UserError("Sem memoria para gerar o XML assinado");
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
  if (!save) throw UserError("Sem memoria para gerar o XML assinado");
  xmlSaveTree(save, node);
  xmlSaveClose(save);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<size_t>(xmlBufferLength(buffer.get())));
}

// Where the root element's closing tag starts in `xml`, or npos.
size_t RootCloseTag(const std::string& xml, const xmlNode* root) {
  std::string name(LocalName(root));
  if (root->ns && root->ns->prefix) name = std::string(Chars(root->ns->prefix)) + ":" + name;
  size_t end = xml.find_last_not_of(" \t\r\n");
  if (end == std::string::npos || xml[end] != '>') return std::string::npos;
  const size_t open = xml.rfind("</", end);
  if (open == std::string::npos) return std::string::npos;
  std::string_view tag(xml.data() + open + 2, end - open - 2);
  while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.back()))) tag.remove_suffix(1);
  return tag == name ? open : std::string::npos;
}

SecKeyPtr SigningKey(const Certificate& certificate) {
  EVP_PKEY* private_key = certificate.PrivateKey();
  if (!private_key || EVP_PKEY_up_ref(private_key) != 1) {
    throw UserError("Certificado sem chave privada");
  }
  EvpKeyPtr evp{private_key};
  SecKeyDataPtr data{xmlSecOpenSSLEvpKeyAdopt(evp.get())};
  if (!data) throw UserError("Chave privada do certificado nao suportada");
  evp.release();  // now owned by data
  SecKeyPtr key{xmlSecKeyCreate()};
  if (!key || xmlSecKeySetValue(key.get(), data.get()) < 0) {
    throw UserError("Falha ao preparar a chave de assinatura");
  }
  data.release();  // now owned by key
  xmlSecKeyDataPtr x509 = xmlSecKeyEnsureData(key.get(), xmlSecOpenSSLKeyDataX509Id);
  X509Ptr key_cert{X509_dup(certificate.X509Cert())};
  X509Ptr listed_cert{X509_dup(certificate.X509Cert())};
  if (!x509 || !key_cert || !listed_cert ||
      xmlSecOpenSSLKeyDataX509AdoptKeyCert(x509, key_cert.get()) < 0) {
    throw UserError("Falha ao preparar o certificado da assinatura");
  }
  key_cert.release();
  // Only the listed certificates are written to KeyInfo: the signer's alone, no chain.
  if (xmlSecOpenSSLKeyDataX509AdoptCert(x509, listed_cert.get()) < 0) {
    throw UserError("Falha ao preparar o certificado da assinatura");
  }
  listed_cert.release();
  return key;
}

// Builds the empty Signature template: C14N 1.0, RSA-SHA1, SHA-1, enveloped, X509Certificate.
XmlNodePtr SignatureTemplate(xmlDoc* doc, const std::string& uri) {
  XmlNodePtr signature{
      xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr)};
  if (!signature) throw UserError("Falha ao montar a assinatura");
  xmlNode* reference = xmlSecTmplSignatureAddReference(signature.get(), xmlSecTransformSha1Id,
                                                       nullptr, BAD_CAST uri.c_str(), nullptr);
  xmlNode* key_info = xmlSecTmplSignatureEnsureKeyInfo(signature.get(), nullptr);
  xmlNode* x509 = key_info ? xmlSecTmplKeyInfoAddX509Data(key_info) : nullptr;
  if (!reference || !x509 ||
      !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId) ||
      !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformInclC14NId) ||
      !xmlSecTmplX509DataAddCertificate(x509)) {
    throw UserError("Falha ao montar a assinatura");
  }
  return signature;
}

X509Ptr KeyInfoCertificate(const xmlNode* signature) {
  const auto found = DescendantElements(signature, "X509Certificate", DsigNs());
  if (found.size() != 1) return nullptr;
  std::string base64 = Text(found.front());
  std::erase_if(base64, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  std::string der(base64.size(), '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                   reinterpret_cast<const unsigned char*>(base64.data()),
                                   static_cast<int>(base64.size()));
  if (size <= 0) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr{d2i_X509(nullptr, &p, size)};
}

// The one Reference must name a sibling of the Signature: the element the standard signs.
bool ReferencesSibling(xmlDoc* doc, xmlSecDSigCtx* ctx, xmlNode* signature) {
  if (xmlSecPtrListGetSize(&ctx->signedInfoReferences) != 1) return false;
  auto* reference =
      static_cast<xmlSecDSigReferenceCtx*>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, 0));
  const std::string uri(Chars(reference ? reference->uri : nullptr));
  if (uri.size() < 2 || uri.front() != '#') return false;
  xmlAttr* id = xmlGetID(doc, BAD_CAST(uri.c_str() + 1));
  return id && id->parent && id->parent->parent == signature->parent;
}

bool VerifyOne(xmlDoc* doc, xmlNode* signature) {
  X509Ptr cert = KeyInfoCertificate(signature);
  if (!cert) return false;
  EvpKeyPtr evp{X509_get_pubkey(cert.get())};
  SecKeyDataPtr data{evp ? xmlSecOpenSSLEvpKeyAdopt(evp.get()) : nullptr};
  if (!data) return false;
  evp.release();
  SecKeyPtr key{xmlSecKeyCreate()};
  if (!key || xmlSecKeySetValue(key.get(), data.get()) < 0) return false;
  data.release();
  DSigCtxPtr ctx{xmlSecDSigCtxCreate(nullptr)};
  if (!ctx) return false;
  ctx->signKey = key.release();
  // Only what the standard allows: no external references, no other algorithms.
  ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
  for (auto id : {xmlSecTransformEnvelopedId, xmlSecTransformInclC14NId, xmlSecTransformSha1Id}) {
    if (xmlSecDSigCtxEnableReferenceTransform(ctx.get(), id) < 0) return false;
  }
  for (auto id : {xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id}) {
    if (xmlSecDSigCtxEnableSignatureTransform(ctx.get(), id) < 0) return false;
  }
  if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0) return false;
  return ctx->status == xmlSecDSigStatusSucceeded && ReferencesSibling(doc, ctx.get(), signature);
}

}  // namespace

std::string SignElement(const std::string& xml, const std::string& element,
                        const Certificate& certificate) {
  EnsureXmlLibraries();
  XmlDocPtr doc = ParseXml(xml);
  if (!doc || !xmlDocGetRootElement(doc.get())) throw UserError("XML a assinar invalido");
  // The first element of that name from the root down: the signed element comes early.
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlNode* target = IsElement(root, element) ? root : DescendantElement(root, element);
  if (!target) throw UserError("Elemento " + element + " nao encontrado no XML a assinar");
  xmlAttr* id_attr = xmlHasProp(target, BAD_CAST "Id");
  XmlCharPtr id{id_attr ? xmlNodeListGetString(doc.get(), id_attr->children, 1) : nullptr};
  if (!id || !*id.get()) throw UserError("Elemento " + element + " sem atributo Id");
  // Only the signed element's Id needs to be known as an ID to resolve the reference.
  if (!xmlAddID(nullptr, doc.get(), id.get(), id_attr)) {
    throw UserError("Atributo Id repetido no XML a assinar");
  }

  XmlNodePtr owned = SignatureTemplate(doc.get(), std::string("#").append(Chars(id.get())));
  xmlNode* signature = owned.get();
  // The Signature closes the signed element's parent: after infNFeSupl in a note.
  if (!xmlAddChild(target->parent, signature)) throw UserError("Falha ao montar a assinatura");
  owned.release();

  DSigCtxPtr ctx{xmlSecDSigCtxCreate(nullptr)};
  if (!ctx) throw UserError("Falha ao preparar a assinatura");
  ctx->signKey = SigningKey(certificate).release();
  if (xmlSecDSigCtxSign(ctx.get(), signature) < 0) throw UserError("Falha ao assinar o XML");

  // Keep the caller's bytes and add only the Signature where it can be spliced in.
  if (target->parent == root) {
    if (size_t close = RootCloseTag(xml, root); close != std::string::npos) {
      return xml.substr(0, close) + Serialize(signature) + xml.substr(close);
    }
  }
  return Serialize(root);
}

bool VerifySignature(const std::string& xml) {
  try {
    EnsureXmlLibraries();
  } catch (const std::exception&) {
    return false;
  }
  XmlDocPtr doc = ParseXml(xml);
  if (!doc || !xmlDocGetRootElement(doc.get()) || !RegisterIds(doc.get())) return false;
  // Every Signature of the document, the root too should it be one.
  xmlNode* root = xmlDocGetRootElement(doc.get());
  std::vector<xmlNode*> signatures = DescendantElements(root, "Signature", DsigNs());
  if (IsElement(root, "Signature", DsigNs())) signatures.insert(signatures.begin(), root);
  if (signatures.empty()) return false;
  return std::ranges::all_of(signatures, [&](xmlNode* s) { return VerifyOne(doc.get(), s); });
}

}  // namespace fiscal
