// The consumer QR code's hash and text against the worked vectors, and infNFeSupl per state.
#include "fiscal/document/qr_code.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/user_error.h"

namespace fiscal {
namespace {

TEST(QrCode, HashMatchesTheWorkedVectors) {
  EXPECT_EQ(QrCodeHash("35250711222333000181650010000001231839204610", 2, "1",
                       "A1B2C3D4E5F6G7H8I9J0K1L2M3N4O5P6Q7R8"),
            "F827163059F65140D2FD04403372701EA40B439A");
  // The manual's official vector, with the identifier as front ends send it.
  EXPECT_EQ(QrCodeHash("28170800156225000131650110000151341562040824", 1, "000001",
                       "SEU-CODIGO-CSC-CONTRIBUINTE-36-CARACTERES"),
            "DC6AE2C2B9A992BE59679AC365E29922DE6B7511");
}

TEST(QrCode, TextCarriesKeyVersionEnvironmentIdAndHash) {
  EXPECT_EQ(QrCodeUrl("https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode",
                      "35250711222333000181650010000001231839204610", 2, "000001",
                      "A1B2C3D4E5F6G7H8I9J0K1L2M3N4O5P6Q7R8"),
            "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p="
            "35250711222333000181650010000001231839204610|2|2|1|"
            "F827163059F65140D2FD04403372701EA40B439A");
  for (auto bad : {"", "1234567", "1a"}) EXPECT_THROW(QrCodeIdCsc(bad), platform::UserError);
  EXPECT_EQ(QrCodeIdCsc("000000"), "0");
}

TEST(QrCode, SupplementTakesTheStateAddresses) {
  NFe nfe;
  nfe.chave = "43261211222333000181650010000000771204671452";
  nfe.ide.tpAmb = 1;
  nfe.emit.enderEmit.UF = "RS";
  const auto& table = EndpointTable::Shipped();
  const InfNFeSupl supl = BuildInfNFeSupl(nfe, "2", "0123456789ABCDEF0123", table);
  EXPECT_TRUE(supl.qrCode.starts_with(
      "https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx?p=" + nfe.chave + "|2|1|2|"));
  EXPECT_EQ(supl.urlChave, "www.sefaz.rs.gov.br/nfce/consulta");
  EXPECT_THROW(BuildInfNFeSupl(nfe, "2", "", table), platform::UserError);
  nfe.emit.enderEmit.UF = "XX";
  EXPECT_THROW(BuildInfNFeSupl(nfe, "2", "csc", table), platform::UserError);
}

}  // namespace
}  // namespace fiscal
