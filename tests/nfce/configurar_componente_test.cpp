// The component's settings for an emission: fixed folders mapped under the drive root.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/paths.h"
#include "sale_fixture.h"
#include "test_support/certificate_fixture.h"

namespace nfce::testing {
namespace {

class ConfigurarComponente : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fiscal::testing::MakeTempFolder("drive");
    setenv("ZANDOVA_DRIVE_ROOT", root_.c_str(), 1);
    setenv("ZANDOVA_HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZANDOVA_DRIVE_ROOT");
    unsetenv("ZANDOVA_HOME");
    std::filesystem::remove_all(root_);
  }

  const fiscal::TComponenteNFe& Configured(TNfce& nfce) {
    nfce.ConfigurarComponente();
    return nfce.Component();
  }

  std::filesystem::path root_;
  Services services_;
};

TEST_F(ConfigurarComponente, SetsEveryRowForAnEmission) {
  auto nfce = LoadedNfce(services_, "venda_normal.json");
  nfce->IMP("Caixa 2");
  nfce->MargemDir(0);
  nfce->MargemEsq(3);
  const auto& component = Configured(*nfce);
  const fiscal::NFeSettings& cfg = component.Settings();
  EXPECT_EQ(cfg.Certificates.ArquivoPFX, "certificado.pfx");
  EXPECT_EQ(cfg.Certificates.Senha, "senha 1234");
  EXPECT_EQ(cfg.General.FormaEmissao, fiscal::EmissionForm::teNormal);
  EXPECT_FALSE(cfg.General.Salvar);
  EXPECT_EQ(cfg.General.ModeloDF, 65);
  EXPECT_EQ(cfg.General.VersaoDF, "4.00");
  EXPECT_EQ(cfg.General.VersaoQRCode, 200);
  EXPECT_EQ(cfg.General.IdCSC, "2");
  EXPECT_EQ(cfg.General.CSC, "0123456789ABCDEF0123");
  // Any save folder named by the sale selects the fixed one.
  EXPECT_EQ(cfg.Files.PathSalvar, root_ / "VELMORA/LOG");
  EXPECT_EQ(nfce->Caminho(), "C:\\VELMORA\\LOG");
  EXPECT_EQ(cfg.Files.PathSchemas, platform::DataDir() / "schemas");
  EXPECT_EQ(cfg.WebServices.UF, "RS");
  EXPECT_EQ(cfg.WebServices.Ambiente, fiscal::TaxEnvironment::taProducao);
  EXPECT_EQ(cfg.WebServices.Tentativas, 5);
  EXPECT_TRUE(cfg.WebServices.Salvar);
  EXPECT_FALSE(component.DANFE().MostraPreview);
  EXPECT_EQ(component.DANFE().MargemDireita, 5);
  EXPECT_EQ(component.DANFE().MargemEsquerda, 3);
  EXPECT_EQ(component.DANFE().Impressora, "Caixa 2");
}

TEST_F(ConfigurarComponente, EmptyPathAndStrangeStateKeepTheDefaults) {
  auto nfce = LoadedNfce(services_, "venda_simples.json",
                         [](json::Value& s) { Member(Member(s, "empresa"), "uf") = String("XX"); });
  nfce->MargemDir(-2);
  const auto& cfg = Configured(*nfce).Settings();
  EXPECT_EQ(cfg.Files.PathSalvar, root_ / "home/nfce");
  EXPECT_EQ(nfce->Caminho(), "");
  EXPECT_EQ(cfg.WebServices.UF, "");
  EXPECT_EQ(nfce->Component().DANFE().MargemDireita, -2);
}

TEST_F(ConfigurarComponente, RunsWithoutASale) {
  TNfce nfce(services_.Borrow());  // as cancellation and reprint use it
  const auto& cfg = Configured(nfce).Settings();
  EXPECT_EQ(cfg.WebServices.UF, "");
  EXPECT_EQ(cfg.General.CSC, "");
  EXPECT_EQ(cfg.Files.PathSalvar, root_ / "home/nfce");
  EXPECT_EQ(nfce.Component().DANFE().MargemEsquerda, 5);
}

TEST_F(ConfigurarComponente, TakesTheFirstSchemaFolderThatExists) {
  std::filesystem::create_directories(root_ / "Quellon/Schemas/NFe");
  std::filesystem::create_directories(root_ / "Velmora/Schemas/NFe");
  auto nfce = LoadedNfce(services_, "venda_simples.json");
  EXPECT_EQ(Configured(*nfce).Settings().Files.PathSchemas, root_ / "Quellon/Schemas/NFe");
  std::filesystem::create_directories(root_ / "Quellon/Trivor/Schemas/NFe");
  EXPECT_EQ(Configured(*nfce).Settings().Files.PathSchemas, root_ / "Quellon/Trivor/Schemas/NFe");
}

}  // namespace
}  // namespace nfce::testing
