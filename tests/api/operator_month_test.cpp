// The month for the accountant through the real route and server: the download is unpacked by
// another zip reader (Python's) and checked, file by file and line by line, against the save
// folders it came from.
#include "api/operator_month.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "api/operator_routes.h"
#include "api/tapi.h"
#include "report/command.h"
#include "test_support/kept_note_xml.h"
#include "test_support/temp_dir.h"

namespace api {
namespace {

using test_support::ProcText;

using report::testing::RunCommand;

std::string Key(int number, std::string_view yymm = "2612") {
  std::string digits = std::to_string(number);
  digits.insert(0, 9 - digits.size(), '0');
  return "43" + std::string(yymm) + "11222333000181" + "65" + "001" + digits + "1" +
         digits.substr(1) + "0";
}

// The number as the note writes it, without the key's zeros.
std::string Note(const std::string& chave, const std::string& dhEmi, const std::string& vNF,
                 const std::string& tpAmb = "") {
  return test_support::NfeText({.chave = chave,
                                .nNF = std::to_string(std::stoi(chave.substr(25, 9))),
                                .dhEmi = dhEmi,
                                .tpAmb = tpAmb,
                                .vNF = vNF});
}

std::string Nine(std::string digits) { return digits.insert(0, 9 - digits.size(), '0'); }

std::string VoidedRange(const std::string& first, const std::string& last, int cStat,
                        const std::string& dhRecbto, const std::string& tpAmb = "") {
  const std::string range =
      "<serie>1</serie><nNFIni>" + first + "</nNFIni><nNFFin>" + last + "</nNFFin>";
  return R"(<procInutNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><inutNFe )"
         R"(versao="4.00"><infInut Id="ID43261122233300018165001)" +
         Nine(first) + Nine(last) + R"("><ano>26</ano>)" + range +
         "</infInut></inutNFe><retInutNFe versao=\"4.00\"><infInut>" +
         (tpAmb.empty() ? "" : "<tpAmb>" + tpAmb + "</tpAmb>") + "<cStat>" + std::to_string(cStat) +
         "</cStat>" + range + "<dhRecbto>" + dhRecbto +
         "</dhRecbto></infInut></retInutNFe></procInutNFe>";
}

class OperatorMonthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = home_.path() / "nfce";
    second_ = home_.path() / "velmora";
    std::filesystem::create_directories(first_);
    std::filesystem::create_directories(second_);
    RouteTable routes;
    AddOperatorRoutes(routes, {.page_dir = home_.path(),
                               .save_folders =
                                   [this] {
                                     return std::vector{first_, second_};
                                   },
                               .today = [] { return std::string("2026-12-14"); },
                               .status = [] { return OperatorStatus{}; },
                               .reprint =
                                   [](const std::string&, const std::string&) {
                                     return platform::Answer{200, ""};
                                   }});
    api_ = std::make_unique<TAPI>(std::move(routes), logger_, clock_);
    api_->Porta(0);
    api_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", api_->BoundPort());
  }

  void Keep(const std::filesystem::path& folder, const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
  }

  // The download of `query`, unpacked: what the zip reader found wrong ("" when nothing), its
  // entries' names in order, and the summary's text.
  struct Unpacked {
    std::string problems;
    std::vector<std::string> names;
    std::string summary;
  };
  Unpacked Download(const std::string& query) {
    const auto answer = client_->Get(std::string(kOperatorMonthRoute) + query);
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/zip");
    const auto zip = home_.path() / "download.zip";
    std::ofstream(zip, std::ios::binary) << answer->body;
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "bad = z.testzip()\n"
        "print(bad or '')\n"
        "for n in z.namelist(): print(n)\n"
        "print('--')\n"
        "sys.stdout.flush()\n"
        "sys.stdout.buffer.write(z.read([n for n in z.namelist() if n.endswith('.csv')][0]))\n";
    const auto out =
        RunCommand("python3 -c \"$(cat <<'EOF'\n" + script + "EOF\n)\" '" + zip.string() + "'");
    EXPECT_EQ(out.status, 0) << out.output;
    Unpacked unpacked;
    const size_t first_line = out.output.find('\n');
    const size_t separator = out.output.find("\n--\n");
    if (first_line == std::string::npos || separator == std::string::npos) {
      unpacked.problems = out.output;
      return unpacked;
    }
    unpacked.problems = out.output.substr(0, first_line);
    for (size_t at = first_line + 1; at < separator;) {
      const size_t end = out.output.find('\n', at);
      unpacked.names.push_back(out.output.substr(at, end - at));
      at = end + 1;
    }
    unpacked.summary = out.output.substr(separator + 4);
    return unpacked;
  }

  test_support::TempDir home_;
  std::filesystem::path first_, second_;
  RequestLogger logger_{RequestLogger::DefaultProviders(home_.path()), "access_Zandova",
                        platform::Regional::Current()};
  platform::SystemClock clock_;
  std::unique_ptr<TAPI> api_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(OperatorMonthTest, TheZipHoldsTheMonthsAuthorizedNotesEventsAndVoidedRanges) {
  const std::string authorized = Key(12);
  const std::string late = Key(3);
  const std::string cancelled = Key(7);
  const std::string rejected = Key(8);
  const std::string november = Key(2, "2611");
  const std::string day = "2026-12-14T";
  Keep(first_, authorized + "-20261214090000-nfe.xml",
       Note(authorized, day + "09:00:00-03:00", "1234.5"));
  Keep(first_, authorized + "-procNFe.xml",
       ProcText(authorized, Note(authorized, day + "09:00:00-03:00", "1234.5"), 100));
  Keep(second_, authorized + "-procNFe.xml",
       ProcText(authorized, Note(authorized, day + "09:00:00-03:00", "1234.5"), 100));
  Keep(second_, late + "-procNFe.xml",
       ProcText(late, Note(late, "2026-12-01T23:59:59-03:00", "0.99"), 150));
  Keep(first_, cancelled + "-procNFe.xml",
       ProcText(cancelled, Note(cancelled, day + "10:00:00-03:00", "20"), 100));
  const std::string cancel_event = cancelled + "-110111-01-20261214101500-procEventoNFe.xml";
  Keep(first_, cancel_event, "<procEventoNFe>cancelada</procEventoNFe>");
  Keep(first_, rejected + "-20261214110000-nfe.xml",
       Note(rejected, day + "11:00:00-03:00", "5.00"));
  Keep(first_, november + "-procNFe.xml",
       ProcText(november, Note(november, "2026-11-30T12:00:00-03:00", "1.00"), 100));
  const std::string voided = "43261122233300018165001000000009-20261205100000-procInutNFe.xml";
  Keep(first_, voided, VoidedRange("9", "11", 102, "2026-12-05T10:00:00-03:00"));
  Keep(first_, "43261122233300018165001000000004-20261105100000-procInutNFe.xml",
       VoidedRange("4", "4", 102, "2026-11-05T10:00:00-03:00"));
  Keep(first_, "43261122233300018165001000000013-20261206100000-procInutNFe.xml",
       VoidedRange("13", "13", 241, "2026-12-06T10:00:00-03:00"));

  const Unpacked month = Download("?mes=2026-12");
  EXPECT_EQ(month.problems, "");
  EXPECT_EQ(month.names, (std::vector<std::string>{
                             "resumo-2026-12.csv",
                             "notas/" + late + "-procNFe.xml",
                             "notas/" + cancelled + "-procNFe.xml",
                             "eventos/" + cancel_event,
                             "notas/" + authorized + "-procNFe.xml",
                             "inutilizacoes/" + voided,
                         }));
  EXPECT_EQ(month.summary,
            "\xEF\xBB\xBF"
            "Chave;Número;Série;Data;Total;Situação\r\n" +
                late + ";3;1;01/12/2026 23:59:59;0,99;Autorizada fora de prazo\r\n" + cancelled +
                ";7;1;14/12/2026 10:00:00;20,00;Cancelada\r\n" + authorized +
                ";12;1;14/12/2026 09:00:00;1.234,50;Autorizada\r\n"
                "ID43261122233300018165001000000009000000011;9 a 11;1;05/12/2026 10:00:00;;"
                "Inutilizada\r\n");

  // This month without naming it; a month with nothing in it is an empty summary.
  EXPECT_EQ(Download("").names.size(), month.names.size());
  const Unpacked empty = Download("?mes=2026-10");
  EXPECT_EQ(empty.problems, "");
  EXPECT_EQ(empty.names, std::vector<std::string>{"resumo-2026-10.csv"});
  EXPECT_EQ(empty.summary,
            "\xEF\xBB\xBF"
            "Chave;Número;Série;Data;Total;Situação\r\n");

  for (const char* wrong : {"?mes=2026-13", "?mes=12-2026", "?mes=2026-1"}) {
    const auto answer = client_->Get(std::string(kOperatorMonthRoute) + wrong);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << wrong;
  }
}

// A service issuing real invoices hands the accountant no trial note and no trial voiding: they
// have no fiscal value, and the save folder keeps those of the trials before it went live.
TEST_F(OperatorMonthTest, NotesAndVoidingsOfTheOtherEnvironmentStayOut) {
  const std::string real = Key(1);
  const std::string trial = Key(2);
  const std::string unread = Key(3);
  const std::string day = "2026-12-14T";
  Keep(first_, real + "-procNFe.xml",
       ProcText(real, Note(real, day + "09:00:00-03:00", "10", "1"), 100));
  Keep(first_, trial + "-procNFe.xml",
       ProcText(trial, Note(trial, day + "09:10:00-03:00", "20", "2"), 100));
  Keep(first_, unread + "-procNFe.xml",
       ProcText(unread, Note(unread, day + "09:20:00-03:00", "30"), 100));
  const std::string real_range = "43261122233300018165001000000005-20261205100000-procInutNFe.xml";
  Keep(first_, real_range, VoidedRange("5", "5", 102, "2026-12-05T10:00:00-03:00", "1"));
  Keep(first_, "43261122233300018165001000000005-20261204100000-procInutNFe.xml",
       VoidedRange("5", "5", 102, "2026-12-04T10:00:00-03:00", "2"));

  const Unpacked month = Download("?mes=2026-12");
  EXPECT_EQ(month.names, (std::vector<std::string>{
                             "resumo-2026-12.csv",
                             "notas/" + real + "-procNFe.xml",
                             "notas/" + unread + "-procNFe.xml",
                             "inutilizacoes/" + real_range,
                         }));
  EXPECT_EQ(month.summary,
            "\xEF\xBB\xBF"
            "Chave;Número;Série;Data;Total;Situação\r\n" +
                real + ";1;1;14/12/2026 09:00:00;10,00;Autorizada\r\n" + unread +
                ";3;1;14/12/2026 09:20:00;30,00;Autorizada\r\n"
                "ID43261122233300018165001000000005000000005;5 a 5;1;05/12/2026 10:00:00;;"
                "Inutilizada\r\n");
}

TEST_F(OperatorMonthTest, EachVoidedRangeGoesInOnceInTheOrderTheAuthorityRegisteredIt) {
  const auto name = [](const std::string& first, const std::string& last) {
    return "43261122233300018165001" + Nine(first) + Nine(last) + "-20261215100000-procInutNFe.xml";
  };
  // Kept in both folders; registered before it, in the folder listed second; without its request.
  Keep(first_, name("20", "21"), VoidedRange("20", "21", 102, "2026-12-10T10:00:00-03:00"));
  Keep(second_, name("20", "21"), VoidedRange("20", "21", 102, "2026-12-10T10:00:00-03:00"));
  Keep(second_, name("30", "30"), VoidedRange("30", "30", 102, "2026-12-02T10:00:00-03:00"));
  Keep(first_, name("40", "40"),
       R"(<procInutNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><retInutNFe )"
       R"(versao="4.00"><infInut><cStat>102</cStat><dhRecbto>2026-12-03T10:00:00-03:00)"
       "</dhRecbto></infInut></retInutNFe></procInutNFe>");

  const Unpacked month = Download("?mes=2026-12");
  EXPECT_EQ(month.problems, "");
  EXPECT_EQ(month.names,
            (std::vector<std::string>{"resumo-2026-12.csv", "inutilizacoes/" + name("30", "30"),
                                      "inutilizacoes/" + name("20", "21")}));
  EXPECT_EQ(month.summary,
            "\xEF\xBB\xBF"
            "Chave;Número;Série;Data;Total;Situação\r\n"
            "ID43261122233300018165001000000030000000030;30 a 30;1;02/12/2026 10:00:00;;"
            "Inutilizada\r\n"
            "ID43261122233300018165001000000020000000021;20 a 21;1;10/12/2026 10:00:00;;"
            "Inutilizada\r\n");
}

}  // namespace
}  // namespace api
