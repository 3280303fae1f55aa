// The fiscal component's settings, as the service sets them before each operation.
#pragma once

#include <filesystem>
#include <string>

#include "fiscal/document/resp_tec.h"

namespace fiscal {

enum class EmissionForm { teNormal = 1, teOffLine = 9 };
enum class TaxEnvironment { taProducao = 1, taHomologacao = 2 };

struct NFeSettings {
  struct Certificates {
    std::filesystem::path ArquivoPFX;
    std::string Senha;
  } Certificates;
  struct General {
    // The libraries we always use on Linux; kept so every setting has its place.
    std::string SSLLib = "OpenSSL";
    std::string SSLCryptLib = "OpenSSL";
    std::string SSLHttpLib = "libcurl";
    std::string SSLXmlSignLib = "xmlsec1";
    EmissionForm FormaEmissao = EmissionForm::teNormal;
    bool Salvar = true;
    int ModeloDF = 55;
    std::string VersaoDF = "4.00";
    int VersaoQRCode = 200;
    std::string IdCSC;
    std::string CSC;
  } General;
  struct Files {
    std::filesystem::path PathSalvar;   // the component's default: nfce/ under the home folder
    std::filesystem::path PathSchemas;  // the component's default: the shipped schema set
  } Files;
  struct WebServices {
    std::string UF;  // none until a valid state is set
    TaxEnvironment Ambiente = TaxEnvironment::taHomologacao;
    bool Visualizar = false;
    int AguardarConsultaRet = 0;
    bool AjustaAguardaConsultaRet = false;
    int IntervaloTentativas = 0;
    int Tentativas = 5;
    bool Salvar = false;
  } WebServices;
  // Written as infRespTec into every note when configured.
  RespTec TechnicalResponsible;
};

// The consumer receipt printer (DANFE NFC-e): the settings it prints with.
struct TDanfeNFCe {
  bool MostraPreview = true;
  int MargemDireita = 0;
  int MargemEsquerda = 0;
  std::string Impressora;
};

// Defaults of a fresh component: save folder and schema folder.
NFeSettings DefaultNFeSettings();

}  // namespace fiscal
