// The example viewer and its router (scripts/serve.sh) on the reports of the
// example log, run with php in the fixed tree: the viewer puts a day's and
// the span's pages together and takes only an eight-digit day; the router
// gives out nothing but the viewer and the files of the web tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

const std::string Examples = std::string(SCANREPORT_SOURCE_DIR) + "/examples/";

class ViewerTest : public FixedTreeTest {
 protected:
  void SetUp() override {
    FixedTreeTest::SetUp();
    if (IsSkipped()) return;
    const std::string log = Examples + "scan.log";
    for (const char* day : {"20241202", "20241203", "20241204"}) {
      make_day_dir(day);
      ASSERT_EQ(run({log, day}).status, 0);
    }
    ASSERT_EQ(run({log, "20241202", "20241204"}).status, 0);
    ASSERT_EQ(run({"Q", log, "20241203"}).status, 0);
  }

  // The viewer's page for ?day=<day>, or without a day when `day` is empty.
  std::string viewer(const std::vector<std::string>& day) {
    std::vector<std::string> argv{"php", "-r",
                                  "if ($argc > 1) $_GET['day'] = $argv[1]; require '" + Examples + "viewer.php';"};
    if (!day.empty()) {
      argv.push_back("--");
      argv.push_back(day.front());
    }
    const ProcessResult page = run_program(argv);
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.err, "");
    return page.out;
  }

  // What the router does with a request for `uri`: the page it writes,
  // followed by "[served by the server]" when it hands the request back.
  std::string route(const std::string& uri) {
    const ProcessResult result = run_program(
        {"php", "-r",
         "$_SERVER['REQUEST_URI'] = $argv[1]; $_SERVER['DOCUMENT_ROOT'] = '/opt/Vantorelle/var/www/htdocs/norvi';"
         "parse_str(parse_url($argv[1], PHP_URL_QUERY) ?? '', $_GET);"
         "if ((require '" + Examples + "router.php') === false) echo '[served by the server]';",
         "--", uri});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ViewerTest, ShowsTheDaysPagesAndTheSpanInOnePage) {
  const std::string page = viewer({"20241203"});
  EXPECT_TRUE(has(page, "Summary Report on 03-12-2024"));
  EXPECT_TRUE(has(page, "Quarantine Report  on 03/12/2024"));
  EXPECT_TRUE(has(page, "Report Table as on 03-12-2024"));
  EXPECT_TRUE(has(page, "Report Table from 02-12-2024 to 04-12-2024"));
  // The span's picture stands beside its summary.
  EXPECT_TRUE(has(page, "<div class=\"span-summary\">\n<div><TABLE"));
  EXPECT_TRUE(has(page, "<img id=\"trend\" src=\"/range/trend.svg\""));
  // The detail rows come from report.txt, which report.php pulls in.
  EXPECT_TRUE(has(page, "title='/srv/share/finance/q4-report.xlsx'"));
  EXPECT_TRUE(has(page, "id='chk_sel_2'"));
  EXPECT_TRUE(has(page, "box.id === 'selall'"));
  EXPECT_FALSE(has(page, "<?php")) << "the PHP pages must run, not be shown";
  EXPECT_FALSE(has(page, "Not written yet"));
}

TEST_F(ViewerTest, WithoutADayShowsTheLatestDay) {
  const std::string page = viewer({});
  EXPECT_TRUE(has(page, "Summary Report on 04-12-2024"));
  EXPECT_TRUE(has(page, "<a href=\"?day=20241202\">02-12-2024</a>"));
}

TEST_F(ViewerTest, ADayWithoutReportsSaysSo) {
  const std::string page = viewer({"20241205"});
  EXPECT_TRUE(has(page, "Not written yet: summary.htm"));
  EXPECT_TRUE(has(page, "Not written yet: report.php"));
}

TEST_F(ViewerTest, TakesOnlyEightDigitsAsTheDay) {
  for (const char* day : {"../20241203", "2024120", "202412030", "20241203\n", "2024-12-03", ""}) {
    SCOPED_TRACE(std::string("day=") + day);
    const std::string page = viewer({day});
    EXPECT_TRUE(has(page, "The day must be given as yyyymmdd."));
    EXPECT_FALSE(has(page, "Summary Report on 03-12-2024"));
  }
}

TEST_F(ViewerTest, RouterServesTheViewerAndTheTreeAndNothingElse) {
  const struct {
    const char* uri;
    const char* expected;
    bool whole;  // the router's whole output, else a part of the page
  } cases[] = {
      {"/", "<h1>Scan reports</h1>", false},
      {"/viewer.php?day=20241203", "Summary Report on 03-12-2024", false},
      {"/traffic/20241203/summary.htm", "[served by the server]", true},
      {"/range/report.php", "[served by the server]", true},
      {"/range/trend.svg", "[served by the server]", true},
      {"/router.php", "Not found\n", true},
      {"/traffic/20241209/report.php", "Not found\n", true},
      {"/traffic/", "Not found\n", true},
      {"/../../../../../etc/passwd", "Not found\n", true},
      {"/traffic/..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd", "Not found\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const std::string out = route(c.uri);
    if (c.whole) {
      EXPECT_EQ(out, c.expected);
    } else {
      EXPECT_TRUE(has(out, c.expected));
    }
  }
}

}  // namespace
}  // namespace scanreport::testing
