// The consumer receipt of an issued note: its text forms, and the receipt of an nfeProc as the
// preview command writes it, read back with pdftotext and zbarimg.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "fiscal/receipt/danfe_nfce.h"
#include "platform/clock.h"
#include "report/command.h"
#include "report/cups_printer.h"
#include "report/escpos_decode.h"
#include "report/money_on_dots.h"
#include "report/render.h"
#include "sale_fixture.h"
#include "test_support/between.h"
#include "test_support/private_cups.h"
#include "test_support/raw_listener.h"
#include "test_support/temp_dir.h"
#include "tickets/preview.h"
#include "tickets/printing.h"

namespace nfce::testing {
namespace {

using report::testing::RunCommand;

TEST(DanfeText, ValuesDatesAndKeyAsTheReceiptPrintsThem) {
  const std::pair<std::string, std::string> cases[] = {
      {fiscal::DanfeMoney("137.19"), "137,19"},
      {fiscal::DanfeMoney("1234567.5"), "1.234.567,50"},
      {fiscal::DanfeMoney("25"), "25,00"},
      {fiscal::DanfeMoney("6.5000000000"), "6,50"},
      {fiscal::DanfeMoney("0.1234"), "0,1234"},
      {fiscal::DanfeQuantity("2.0000"), "2"},
      {fiscal::DanfeQuantity("0.7500"), "0,75"},
      {fiscal::DanfeDateTime("2026-12-13T15:30:00-03:00"), "13/12/2026 15:30:00"},
      {fiscal::DanfeKeyGroups("43261211222333000181650010000000771204671452"),
       "4326 1211 2223 3300 0181 6500 1000 0000 7712 0467 1452"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// The golden note with a protocol, as an authorized note is kept.
std::string NfeProc(const std::string& golden) {
  const std::string nfe = ReadText(DataFile(golden));
  const size_t id = nfe.find("Id=\"NFe") + 7;
  return "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" + nfe +
         "<protNFe versao=\"4.00\"><infProt><tpAmb>1</tpAmb><verAplic>SIM</verAplic><chNFe>" +
         nfe.substr(id, 44) +
         "</chNFe><dhRecbto>2026-12-13T15:30:02-03:00</dhRecbto><nProt>143260000012345</nProt>"
         "<digVal>AAAA</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>"
         "</infProt></protNFe></nfeProc>";
}

TEST(DanfeNfce, PrintsEveryDivisionAndAQrCodeThatScans) {
  struct Case {
    const char* golden;
    std::vector<std::string> lines;  // in this order on the receipt
  };
  const Case cases[] = {
      {"nfce_normal.xml",
       {"Cantina Nonna Ltda", "CNPJ: 11.222.333/0001-81", "Centro Historico, Porto Alegre - RS",
        "Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica", "P01 Pizza grande",
        "Qtde. total de itens", "FORMA PAGAMENTO", "Consulte pela Chave de Acesso em",
        "www.sefaz.rs.gov.br/nfce/consulta",
        "4326 1211 2223 3300 0181 6500 1000 0000 7712 0467 1452", "CONSUMIDOR NÃO IDENTIFICADO",
        "NFC-e nº 77", "13/12/2026 15:30:00", "Protocolo de autorização: 143260000012345",
        "Data de autorização: 13/12/2026 15:30:02"}},
      {"nfce_simples.xml", {"CONSUMIDOR CPF: 123.456.789-09", "Maria da Silva"}},
  };
  const auto folder = report::testing::ScratchDir("danfe_nfce");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string proc = NfeProc(c.golden);
    const auto proc_file = folder / (std::string(c.golden) + "-procNFe.xml");
    WriteText(proc_file, proc);
    const auto pdf = folder / (std::string(c.golden) + ".pdf");
    const auto png = folder / (std::string(c.golden) + ".png");
    ASSERT_EQ(tickets::RunPreview("/pedido/nfce/reimprimir", proc_file.string(), pdf.string()), 0);
    ASSERT_EQ(tickets::RunPreview("/pedido/nfce/reimprimir", proc_file.string(), png.string()), 0);

    const std::string text = RunCommand("pdftotext -layout '" + pdf.string() + "' -").output;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = text.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << text;
      if (at == std::string::npos) break;
    }
    const size_t qr = proc.find("<qrCode>") + 8;
    const std::string qr_code = proc.substr(qr, proc.find("</qrCode>") - qr);
    EXPECT_NE(
        RunCommand("zbarimg --quiet '" + png.string() + "'").output.find("QR-Code:" + qr_code),
        std::string::npos);
  }
}

// The receipt shows the issuer's wall clock, whatever zone the authority stamped in and
// whatever zone this machine runs in.
TEST(DanfeNfce, PrintsTimesInTheIssuersZone) {
  std::string proc = NfeProc("nfce_normal.xml");
  const auto replace = [&proc](const std::string& from, const std::string& to) {
    const size_t at = proc.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    proc.replace(at, from.size(), to);
  };
  replace("<dhRecbto>2026-12-13T15:30:02-03:00", "<dhRecbto>2026-12-13T18:30:02Z");
  replace("<tPag>20</tPag>", "<tPag>99</tPag><xPag>Em Aberto</xPag>");
  struct Case {
    const char* cuf;
    const char* emission;
    const char* authorization;
  };
  const Case cases[] = {
      {"43", "2026-12-13T15:30:00-03:00", "2026-12-13T15:30:02-03:00"},
      {"13", "2026-12-13T14:30:00-04:00", "2026-12-13T14:30:02-04:00"},  // Manaus
      {"12", "2026-12-13T13:30:00-05:00", "2026-12-13T13:30:02-05:00"},  // Rio Branco
  };
  for (const char* tz : {"UTC", "Asia/Tokyo"}) {
    setenv("TZ", tz, 1);
    tzset();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tz) + " " + c.cuf);
      std::string note = proc;
      note.replace(note.find("<cUF>43</cUF>"), 13, std::string("<cUF>") + c.cuf + "</cUF>");
      const fiscal::DanfeData data = fiscal::ReadDanfeData(note);
      EXPECT_EQ(data.dhEmi, c.emission);
      EXPECT_EQ(data.dhRecbto, c.authorization);
      ASSERT_EQ(data.payments.size(), 1u);
      EXPECT_EQ(data.payments[0].xPag, "Em Aberto");
    }
  }
  UseSaoPauloTime();
}

// The receipt on a raw queue of each width a receipt printer has, with the margins a front end
// may send: every amount whole, as the preview at that width shows it, and a QR code that
// scans to the note's.
TEST(DanfeNfce, OnEveryReceiptPrinterWidthPrintsWholeWithAQrCodeThatScans) {
  const auto folder = report::testing::ScratchDir("danfe_nfce_escpos");
  test_support::TempDir cups_dir;
  test_support::RawListener printer;
  test_support::PrivateCups cups(cups_dir.path());
  cupsSetServer(cups.socket().c_str());
  ASSERT_EQ(cups.Admin("lpadmin", "-p Termica -E -v " + printer.uri()).status, 0);
  report::CupsPrinter backend;
  const platform::SystemClock clock;
  tickets::Printing printing(backend, clock);
  const report::PangoText& text = printing.text();

  const std::string proc = NfeProc("nfce_normal.xml");
  const std::string qr_code = test_support::Between(proc, "<qrCode>", "</qrCode>");
  const std::pair<int, int> margins[] = {{5, 5}, {2, 2}, {10, 3}, {0, 20}};
  size_t jobs = 0;
  for (const int dots : report::kEscPosDots) {
    cups.Admin("lpadmin", "-p Termica -o zandova-dots-default=" + std::to_string(dots));
    for (const auto& [left, right] : margins) {
      SCOPED_TRACE(std::to_string(dots) + " dots, margins " + std::to_string(left) + "/" +
                   std::to_string(right));
      fiscal::TDanfeNFCe settings;
      settings.MargemEsquerda = left;
      settings.MargemDireita = right;
      const auto receipt = fiscal::CreateDanfeNfce(proc, settings);
      printing.Print(*receipt, "Termica", 1);
      const auto received = printer.WaitForJobs(++jobs);
      ASSERT_EQ(received.size(), jobs);
      const auto decoded = report::testing::DecodeEscPos(received.back());
      EXPECT_TRUE(decoded.initialised);
      EXPECT_EQ(decoded.error, "");
      ASSERT_EQ(decoded.image.width, dots);
      EXPECT_EQ(decoded.cuts, std::vector<report::Cut>{report::Cut::Partial});

      const auto on_paper = fiscal::CreateDanfeNfce(proc, settings);
      const auto paper_values = report::testing::MoneyValues(on_paper->Prepare(text));
      ASSERT_FALSE(paper_values.empty());
      const auto laid_out = report::LayOutToWidth(*fiscal::CreateDanfeNfce(proc, settings), text,
                                                  report::DotsToMm(dots));
      EXPECT_EQ(report::testing::MoneyValues(laid_out), paper_values);
      // Laid out to the width, not shrunk to it: the receipt's text keeps its size.
      EXPECT_NEAR(report::PlaceOnDots(laid_out, dots).scale, report::kEscPosDpi / 96, 1e-9);
      EXPECT_EQ(report::testing::MoneyLinesNotPrintedWhole(laid_out, dots, decoded.image),
                std::vector<std::string>{});
      report::Bitmap preview;
      preview.width = dots;
      for (const report::Bitmap& page : report::RenderBitmaps(laid_out, text, dots)) {
        preview.height += page.height;
        preview.bits.insert(preview.bits.end(), page.bits.begin(), page.bits.end());
      }
      EXPECT_LE(report::testing::DifferentDots(decoded.image, preview), 16u);

      const auto printed = folder / ("impresso-" + std::to_string(jobs) + ".png");
      report::testing::WritePng(decoded.image, printed);
      EXPECT_EQ(
          test_support::Between(RunCommand("zbarimg --quiet '" + printed.string() + "'").output,
                                "QR-Code:", "\n"),
          qr_code);
    }
  }
  cupsSetServer(nullptr);

  // The preview command's raster is what an 80 mm receipt printer receives.
  const auto proc_file = folder / "procNFe.xml";
  WriteText(proc_file, proc);
  const auto bin = folder / "recibo.bin";
  ASSERT_EQ(tickets::RunPreview("/pedido/nfce/reimprimir", proc_file.string(), bin.string()), 0);
  fiscal::TDanfeNFCe preview_margins;
  preview_margins.MargemDireita = preview_margins.MargemEsquerda = 5;
  EXPECT_EQ(ReadText(bin), report::RenderEscPos(*fiscal::CreateDanfeNfce(proc, preview_margins),
                                                text, {576, report::Cut::Partial}));
}

// The dotted rule under a division keeps clear of its last line ("Troco R$" descends), on paper
// and on every receipt printer's width.
TEST(DanfeNfce, DottedRulesKeepClearOfTheTextAbove) {
  const report::PangoText text;
  fiscal::TDanfeNFCe settings;
  settings.MargemDireita = settings.MargemEsquerda = 5;
  for (const double width : {80.0, report::DotsToMm(576), report::DotsToMm(384)}) {
    SCOPED_TRACE(width);
    const auto receipt = fiscal::CreateDanfeNfce(NfeProc("nfce_normal.xml"), settings);
    const report::LaidOutReport laid_out = report::LayOutToWidth(*receipt, text, width);
    size_t rules = 0;
    for (const report::Item& item : laid_out.pages[0].items) {
      const auto* rule = std::get_if<report::RuleItem>(&item);
      if (!rule || rule->pen != report::Pen::Dot) continue;
      ++rules;
      for (const report::Item& other : laid_out.pages[0].items) {
        const auto* line = std::get_if<report::TextItem>(&other);
        if (!line || line->y > rule->y1) continue;
        EXPECT_LE(line->y + line->height, rule->y1 - 1) << line->text;
      }
    }
    EXPECT_GE(rules, 4u);
  }
}

TEST(DanfeNfce, TakesItsMarginsAndJobTitleFromTheNote) {
  fiscal::TDanfeNFCe settings;
  settings.MargemDireita = 5;
  settings.MargemEsquerda = 3;
  const auto receipt = fiscal::CreateDanfeNfce(NfeProc("nfce_normal.xml"), settings);
  EXPECT_EQ(receipt->name(), "NFCe-43261211222333000181650010000000771204671452");
  EXPECT_EQ(receipt->page().width, 80);
  EXPECT_EQ(receipt->page().left, 3);
  EXPECT_EQ(receipt->page().right, 5);
}

TEST(DanfeNfce, RefusesWhatIsNoNfce) {
  const auto folder = report::testing::ScratchDir("danfe_nfce_bad");
  const std::pair<const char*, const char*> cases[] = {
      {"not xml", "<nfeProc"},
      {"a model 55 note", "<NFe><infNFe><ide><mod>55</mod></ide></infNFe></NFe>"}};
  for (const auto& [name, xml] : cases) {
    SCOPED_TRACE(name);
    WriteText(folder / "proc.xml", xml);
    EXPECT_EQ(tickets::RunPreview("/pedido/nfce/reimprimir", (folder / "proc.xml").string(),
                                  (folder / "out.png").string()),
              1);
  }
}

}  // namespace
}  // namespace nfce::testing
