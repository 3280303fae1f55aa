// The reprint route: notes written by other software print their consumer receipt from the XML
// alone, read back from the PDF with pdftotext and zbarimg; the route's answers.
#include <gtest/gtest.h>

#include <sstream>

#include "json/json.h"
#include "nfce/issued_note_routes.h"
#include "report/command.h"
#include "report/recording_printer.h"
#include "sale_fixture.h"
#include "test_support/between.h"
#include "test_support/front_end_route.h"
#include "tickets/printing.h"

namespace nfce::testing {
namespace {

using report::testing::RunCommand;

using test_support::Between;

std::string Body(const std::string& xml, int margem_dir = 0, int margem_esq = 0) {
  return "{\"imp\":{\"nome\":\"Caixa\",\"copias\":3,\"imprimir\":true,\"margemDir\":" +
         std::to_string(margem_dir) + ",\"margemEsq\":" + std::to_string(margem_esq) +
         "},\"xml\":\"" + json::EscapeString(xml) + "\"}";
}

class Reimprimir : public ::testing::Test {
 protected:
  Reimprimir() : printing_(printer_, services_.clock) {}

  platform::Answer Post(const std::string& body) {
    FiscalServices services = services_.Borrow();
    services.printing = &printing_;
    return test_support::AsFrontEndRoute(platform::kReprintRoute, [&](const std::string& text) {
      return ReprintNote(services, text);
    })(body);
  }
  // The PDF of the last job, in this test's scratch folder.
  std::filesystem::path LastPdf(const std::string& name) {
    const auto file = report::testing::ScratchDir("reimprimir") / (name + ".pdf");
    WriteText(file, printer_.jobs().back().job.pdf);
    return file;
  }

  Services services_;
  report::RecordingPrinter printer_{{"Cozinha", "Caixa"}, "Cozinha"};
  tickets::Printing printing_;
};

TEST_F(Reimprimir, PrintsNotesOfOtherIssuersFromTheirXmlAlone) {
  const struct {
    const char* file;
    std::vector<std::string> lines;  // in this order on the receipt
    bool protocol;
  } cases[] = {
      {"nfce_sp_other_issuer.xml",
       {"PADARIA BELA VISTA LTDA",
        "CNPJ: 45.987.005/0001-98",
        "CAFE EXPRESSO DUPLO",
        "REFRIGERANTE LATA 350ML",
        "Valor total R$",
        "39,70",
        "Desconto R$",
        "0,70",
        "Valor a Pagar R$",
        "39,00",
        "Dinheiro",
        "20,00",
        "Cartão de Crédito",
        "20,00",
        "Troco R$",
        "1,00",
        "3525 1145 9870 0500 0198 6500 1000 0045 1215 0718 2639",
        "CONSUMIDOR CPF: 123.456.789-09",
        "JOAO CARLOS PEREIRA",
        "NFC-e nº 4512",
        "Protocolo de autorização: 135250004518931",
        "Data de autorização: 03/11/2025 19:42:12"},
       true},
      {"nfce_sc_svrs_simple.xml",
       {"SORVETERIA PRAIA MOLE LTDA ME", "SORVETE 2 BOLAS", "AGUA MINERAL 500ML", "1,5 UN",
        "Acréscimos R$", "3,10", "Valor a Pagar R$", "65,10", "PIX", "30,00", "Cartão de Débito",
        "25,10", "Dinheiro", "10,00", "4225 0907 1234 5600 0198 6500 2000 0880 1713 1640 9926",
        "CONSUMIDOR NÃO IDENTIFICADO", "NFC-e nº 88017", "Série 2",
        "Protocolo de autorização: 342250012345678"},
       true},
      {"nfce_mg_without_protocol.xml",
       {"BAR & LANCHES DO ZE LTDA", "PRATO FEITO \"EXECUTIVO\" <FRANGO>", "98,70", "PIX",
        "3125 1220 8765 4300 0184 6500 1000 0003 0117 7001 2340",
        "CONSUMIDOR CNPJ: 45.987.005/0001-98", "NFC-e nº 301"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string xml = ReadText(DataFile(std::string("other_issuers/") + c.file));
    const size_t printed = printer_.jobs().size();
    const platform::Answer answer = Post(Body(xml));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, "");
    ASSERT_EQ(printer_.jobs().size(), printed + 1);  // copias 3 is not read: one receipt
    EXPECT_EQ(printer_.jobs().back().destination, "Caixa");

    const auto pdf = LastPdf(c.file);
    const std::string text = RunCommand("pdftotext -layout '" + pdf.string() + "' -").output;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = text.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(text.find("Protocolo de autoriza") != std::string::npos, c.protocol);
    const auto png = pdf.parent_path() / pdf.stem();
    RunCommand("pdftoppm -r 300 -png -f 1 -l 1 '" + pdf.string() + "' '" + png.string() + "'");
    const std::string scan = RunCommand("zbarimg --quiet '" + png.string() + "-1.png'").output;
    std::string qr_code = Between(xml, "<qrCode>", "</qrCode>");
    if (qr_code.starts_with("<![CDATA[")) qr_code = qr_code.substr(9, qr_code.size() - 12);
    EXPECT_EQ(Between(scan, "QR-Code:", "\n"), qr_code);
  }
}

// Every "<", ">", "&", quote and apostrophe written as an entity, as some front ends send it.
std::string Encoded(const std::string& xml) {
  std::string out;
  for (char c : xml) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A note whose texts hold & " < > prints those characters, whether it comes back as saved or
// entity-encoded once or twice; a QR code written with blanks and line breaks around it is
// read without them.
TEST_F(Reimprimir, ANoteWithEscapesPrintsTheSameHoweverItComesBack) {
  std::string xml = ReadText(DataFile("other_issuers/nfce_mg_without_protocol.xml"));
  std::string qr_code = Between(xml, "<qrCode>", "</qrCode>");
  if (qr_code.starts_with("<![CDATA[")) qr_code = qr_code.substr(9, qr_code.size() - 12);
  const size_t at = xml.find("<qrCode>") + 8;
  xml.insert(at, "\n    ");
  xml.insert(xml.find("</qrCode>"), "\n  ");
  const std::pair<const char*, std::string> cases[] = {
      {"as saved", xml}, {"encoded once", Encoded(xml)}, {"encoded twice", Encoded(Encoded(xml))}};
  for (const auto& [name, sent] : cases) {
    SCOPED_TRACE(name);
    const platform::Answer answer = Post(Body(sent));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto pdf = LastPdf(std::string("escapes-") + name);
    const std::string text = RunCommand("pdftotext -layout '" + pdf.string() + "' -").output;
    EXPECT_NE(text.find("BAR & LANCHES DO ZE LTDA"), std::string::npos) << text;
    EXPECT_NE(text.find("PRATO FEITO \"EXECUTIVO\" <FRANGO>"), std::string::npos) << text;
    EXPECT_EQ(text.find("&amp;"), std::string::npos) << text;
    EXPECT_EQ(text.find("&lt;"), std::string::npos) << text;
    const auto png = pdf.parent_path() / pdf.stem();
    RunCommand("pdftoppm -r 300 -png -f 1 -l 1 '" + pdf.string() + "' '" + png.string() + "'");
    const std::string scan = RunCommand("zbarimg --quiet '" + png.string() + "-1.png'").output;
    EXPECT_EQ(Between(scan, "QR-Code:", "\n"), qr_code);
  }
}

TEST_F(Reimprimir, MarginsOfZeroPrintAsFiveMillimetres) {
  const std::string xml = ReadText(DataFile("other_issuers/nfce_sc_svrs_simple.xml"));
  auto boxes = [&](int dir, int esq) {
    EXPECT_EQ(Post(Body(xml, dir, esq)).status, 200);
    const auto pdf = LastPdf("margens-" + std::to_string(dir) + "-" + std::to_string(esq));
    // The words and their boxes only: the document's head carries its creation time.
    std::string words;
    std::istringstream lines(RunCommand("pdftotext -bbox '" + pdf.string() + "' -").output);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("<word") != std::string::npos) words += line + "\n";
    }
    return words;
  };
  const std::string five = boxes(5, 5);
  EXPECT_NE(five.find("<word"), std::string::npos);
  EXPECT_EQ(boxes(0, 0), five);
  EXPECT_NE(boxes(3, 12), five);
}

TEST_F(Reimprimir, AnswersEachFailureWithTheErrorText) {
  const std::string xml = ReadText(DataFile("other_issuers/nfce_sc_svrs_simple.xml"));
  const struct {
    const char* name;
    std::string body;
    int status;
    std::string answer;  // the whole body, or its start when it ends in "*"
  } cases[] = {
      {"not JSON: nothing to do", "<nfeProc/>", 200, ""},
      {"no imp", R"({"xml":""})", 500, R"({"erro":"Value 'imp' not found"})"},
      {"no printer", R"({"imp":{"margemDir":0,"margemEsq":0},"xml":""})", 500,
       R"({"erro":"Value 'nome' not found"})"},
      {"no xml", R"({"imp":{"nome":"Caixa","margemDir":0,"margemEsq":0}})", 500,
       R"({"erro":"Value 'xml' not found"})"},
      {"empty xml", Body(""), 500, R"({"erro":"Nenhuma Nota Carregada!"})"},
      {"not well-formed", Body("<nfeProc><NFe>"), 500,
       R"({"erro":"XML da NFC-e mal formado: linha 1, coluna 15: Premature end of data in tag NFe line 1"})"},
      {"not an NFC-e", Body("<NFe><infNFe><ide><mod>55</mod></ide></infNFe></NFe>"), 500,
       R"({"erro":"XML nao e de uma NFC-e"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Answer answer = Post(c.body);
    EXPECT_EQ(answer.status, c.status);
    if (c.answer.ends_with("*")) {
      EXPECT_TRUE(answer.body.starts_with(c.answer.substr(0, c.answer.size() - 1))) << answer.body;
    } else {
      EXPECT_EQ(answer.body, c.answer);
    }
  }
  EXPECT_TRUE(printer_.jobs().empty());
}

}  // namespace
}  // namespace nfce::testing
