// A whole ticket request as the front end sends it: HTTP to the running service, CUPS, a PDF.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "report/printed_pdfs.h"
#include "test_support/service_process.h"
#include "test_support/temp_dir.h"

namespace service {
namespace {

// The request body of a sample file with its attendant replaced by a marker, which the stamp
// line prints (its first 10 characters), so this run's PDF is told apart from others.
std::string BodyWithMarker(const std::string& file, const std::string& marker) {
  const std::string body =
      test_support::ReadWholeFile(std::string(ZANDOVA_TEST_DATA_DIR) + "/tickets/" + file);
  return std::regex_replace(body, std::regex("\"atendente\"\\s*:\\s*\"[^\"]*\""),
                            "\"atendente\": \"" + marker + "\"");
}

TEST(TicketPrintEndToEnd, EachTicketRoutePrintsAnEightyByFourHundredPdf) {
  test_support::TempDir home;
  test_support::ServiceProcess zandova(home.path());
  ASSERT_NE(zandova.port(), 0);
  httplib::Client client("127.0.0.1", zandova.port());
  client.set_read_timeout(60, 0);

  const std::pair<const char*, const char*> cases[] = {{"/pedido", "pedido.json"},
                                                       {"/pedido/balcao", "balcao.json"}};
  for (const auto& [route, file] : cases) {
    SCOPED_TRACE(route);
    const std::string marker = report::testing::UniqueTitle("E").substr(0, 10);
    auto result = client.Post(route, BodyWithMarker(file, marker), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 201) << result->body;
    EXPECT_EQ(result->body, "");
    std::smatch queue;
    const std::string body = BodyWithMarker(file, marker);
    ASSERT_TRUE(std::regex_search(body, queue, std::regex("\"nome\"\\s*:\\s*\"([^\"]*)\"")));
    const auto pdfs = report::testing::WaitForPdfsWith(queue[1], "", marker, 1);
    ASSERT_EQ(pdfs.size(), 1u);
    const auto info =
        report::testing::RunCommand("pdfinfo -f 1 -l 1000 '" + pdfs[0].string() + "'").output;
    // 80 mm wide (the PDF printer's driver rounds to whole points); a full page 400 mm
    // (1133.86 pt), the last one only as long as what is left of the ticket.
    const std::regex page_size(R"(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)");
    std::vector<std::pair<double, double>> sizes;
    for (std::sregex_iterator it(info.begin(), info.end(), page_size), end; it != end; ++it) {
      sizes.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    }
    ASSERT_FALSE(sizes.empty()) << info;
    for (const auto& [w, h] : sizes) {
      EXPECT_NEAR(w, 226.77, 1.0);
      EXPECT_LE(h, 1134.86);
    }
    EXPECT_GT(sizes.back().second, 50);
    // The counter sample takes less than a page (the kitchen's, in its large type, all of one).
    if (std::string_view(route) == "/pedido/balcao") {
      EXPECT_LT(sizes.back().second, 1100);
    }
  }
}

}  // namespace
}  // namespace service
