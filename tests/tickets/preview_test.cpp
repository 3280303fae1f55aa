// The preview command on the sample orders.
#include "tickets/preview.h"

#include <gtest/gtest.h>

#include "report/command.h"

namespace tickets {
namespace {

using report::testing::RunCommand;
using report::testing::ScratchDir;

std::string Sample(const std::string& name) {
  return std::string(ZANDOVA_TEST_DATA_DIR) + "/tickets/" + name;
}

TEST(Preview, WritesEachTicketAsImageOrPdf) {
  const auto dir = ScratchDir("preview");
  const std::pair<std::string, std::string> routes[] = {{"/pedido", "pedido.json"},
                                                        {"/pedido/balcao", "balcao.json"}};
  for (const auto& [route, sample] : routes) {
    SCOPED_TRACE(route);
    const std::string png = (dir / (sample + ".png")).string();
    const std::string pdf = (dir / (sample + ".PDF")).string();
    ASSERT_EQ(RunPreview(route, Sample(sample), png), 0);
    ASSERT_EQ(RunPreview(route, Sample(sample), pdf), 0);
    // 80 mm at 203 dpi: 640 pixels wide.
    EXPECT_EQ(report::testing::PngWidth(png), 640u);
    EXPECT_NE(RunCommand("pdftotext '" + pdf + "' -").output.find("Desenvolvido por:"),
              std::string::npos);
  }
}

TEST(Preview, FailsWithAMessageAndNonZero) {
  const auto dir = ScratchDir("preview_failures");
  const auto bad_json = report::testing::WriteFile(dir / "bad.json", "{nao");
  const auto no_imp = report::testing::WriteFile(dir / "no_imp.json", R"({"nome":"x"})");
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"/pedido/nfce/cancelar", Sample("pedido.json"), "x.png", "Rota sem ticket"},
      {"/pedido", Sample("pedido.json"), "x.jpg", ".png, .pdf ou .bin"},
      {"/pedido", (dir / "absent.json").string(), "x.png", "Arquivo não encontrado"},
      {"/pedido", bad_json.string(), "x.png", "não é JSON válido"},
      {"/pedido", no_imp.string(), "x.png", "Value 'imp' not found"},
  };
  for (const auto& [route, body, out, message] : cases) {
    SCOPED_TRACE(route + " " + body + " " + out);
    ::testing::internal::CaptureStderr();
    EXPECT_NE(RunPreview(route, body, (dir / out).string()), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(message), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / out));
  }
}

}  // namespace
}  // namespace tickets
