// trend.svg end to end: a span's picture parses as XML, and in headless
// chromium it has a bar for each outcome of each day that has a summary,
// each as tall as its count on one scale, and no bar on a day without one.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "browser_session.h"
#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

// A page that puts the picture inline and writes, per day, the rendered
// height of each bar.
const char* const MeasurePage = R"(<!DOCTYPE html>
<html><body><div id="chart"></div><pre id="measured"></pre>
<script>
var request = new XMLHttpRequest();
request.open('GET', 'trend.svg', false);
request.send();
var svg = new DOMParser().parseFromString(request.responseText, 'image/svg+xml').documentElement;
document.getElementById('chart').appendChild(document.importNode(svg, true));
var lines = [];
document.querySelectorAll('#chart g.day').forEach(function (day) {
  var line = day.getAttribute('data-day') + (day.classList.contains('gap') ? ' gap' : '');
  day.querySelectorAll('rect.bar').forEach(function (bar) {
    line += ' ' + bar.getAttribute('data-outcome') + '=' + bar.getBoundingClientRect().height.toFixed(3);
  });
  lines.push(line);
});
document.getElementById('measured').textContent = lines.join('\n');
</script></body></html>
)";

struct Day {
  std::string date;  // yyyymmdd
  std::map<std::string, int> outcomes;  // empty: no summary
};

// Between them, the first two days use all eight outcomes. 20100303 has no summary and must show
// as a gap, while 20100304 has one whose counts are all zero: no bars, but no gap either.
const std::vector<Day> Days = {
    {"20100301", {{"clean", 40}, {"cured", 2}, {"quarantined", 5}, {"error", 1}}},
    {"20100302", {{"clean", 10}, {"deleted", 3}, {"denied", 1}, {"acterror", 2}, {"excluded", 4}}},
    {"20100303", {}},
    {"20100304", {{"clean", 0}}},
    {"20100305", {{"clean", 25}, {"quarantined", 25}}},
};

// Writes all eight outcomes, with 0 for those the day does not list, so 20100304 gets eight zero
// lines. The Top 10 sections stay empty.
std::string summary_text(const Day& day) {
  std::string text = "[Top 10 Client]\n[Top 10 Virus]\n[Top 10 File]\n[Summary]\n";
  for (const char* outcome : {"acterror", "clean", "cured", "deleted", "denied", "error", "excluded", "quarantined"}) {
    const auto found = day.outcomes.find(outcome);
    text += std::string(outcome) + "=" + std::to_string(found == day.outcomes.end() ? 0 : found->second) + "\n";
  }
  return text;
}

class TrendSvgTest : public FixedTreeTest {
 protected:
  // Puts the daily summaries in place before the span run that reads them. A day without outcomes
  // is skipped, so no summary is written for 20100303.
  void write_span() {
    for (const Day& day : Days) {
      if (day.outcomes.empty()) continue;
      write_file(make_day_dir(day.date) + "/summary.txt", summary_text(day));
    }
    run_quietly({scanreport_binary(), write_log("1,,02-03-2010,,10:00:00,,pc1,,10.0.0.1,,CLEAN,,/x\n"), "20100301",
                 "20100305"});
  }
};

TEST_F(TrendSvgTest, ParsesAsXmlAndHoldsNoTextButDatesNumbersAndOutcomes) {
  write_span();
  // ElementTree raises an error on malformed XML, which makes python exit with a nonzero status.
  // Both text and tail are collected, because text that follows a child element is held in that
  // child's tail.
  const ProcessResult parsed = run_process(
      {"python3", "-c",
       "import sys, xml.etree.ElementTree as E\n"
       "root = E.parse(sys.argv[1]).getroot()\n"
       "texts = [t.strip() for e in root.iter() for t in (e.text, e.tail) if t and t.strip()]\n"
       "print('\\n'.join(texts))\n",
       range_file("trend.svg")});
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  std::istringstream texts(parsed.out);
  const std::string words = "files scanned per day no summary clean cured quarantined deleted denied acterror error "
                            "excluded Files scanned per day, by outcome";
  for (std::string text; std::getline(texts, text);) {
    std::istringstream each(text);
    for (std::string word; each >> word;) {
      const bool number_or_date = word.find_first_not_of("0123456789-") == std::string::npos;
      // The word is looked up as a substring of the whole list, so "day" and "day," both pass, as
      // does a date such as 2010-03-01.
      EXPECT_TRUE(number_or_date || words.find(word) != std::string::npos) << word;
    }
  }
}

// Serves the web tree over HTTP, lets the page's script measure the drawn bars, and compares the
// heights read back from the dumped DOM with the counts in Days.
TEST_F(TrendSvgTest, ChromiumDrawsABarPerOutcomeOnOneScaleAndNoneOnAGap) {
  if (!have_program("php")) GTEST_SKIP() << "php-cli is needed; scripts/test.sh installs it";
  const std::string chromium = find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is needed; scripts/test.sh installs it";
  write_span();
  // The page lies in range/ because its script requests trend.svg by a relative name.
  write_file(root_.file("web/range/trend_check.html"), MeasurePage);
  PageServer server(root_.file("web"), root_.file("server.log"));
  ASSERT_TRUE(server.running()) << server.why();
  const std::string dir = std::string(SCANREPORT_ARTIFACT_DIR) + "/browser";
  ::mkdir(SCANREPORT_ARTIFACT_DIR, 0755);
  ::mkdir(dir.c_str(), 0755);
  const LoadedPage page =
      load_page(chromium, server.url("range/trend_check.html"), root_.file("profile"), dir + "/trend.png");
  ASSERT_EQ(page.status, 0) << page.err;
  // These eight bytes are the PNG signature, so an absent or empty screenshot fails here.
  EXPECT_EQ(read_file(dir + "/trend.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  const std::size_t begin = page.dom.find("<pre id=\"measured\">");
  ASSERT_NE(begin, std::string::npos) << page.dom;
  const std::size_t from = begin + std::string("<pre id=\"measured\">").size();
  std::istringstream measured(page.dom.substr(from, page.dom.find("</pre>", from) - from));

  std::vector<std::string> lines;
  for (std::string line; std::getline(measured, line);) lines.push_back(line);
  // This must stop the test on a mismatch, since the loop below indexes lines by the position of
  // the day.
  ASSERT_EQ(lines.size(), Days.size()) << page.dom;
  // Pixels per file, from the tallest bar; every bar must agree with it.
  double per_file = 0;
  for (std::size_t d = 0; d < Days.size(); ++d) {
    SCOPED_TRACE(Days[d].date);
    std::istringstream fields(lines[d]);
    std::string date;
    fields >> date;
    const std::string& want = Days[d].date;
    EXPECT_EQ(date, want.substr(0, 4) + "-" + want.substr(4, 2) + "-" + want.substr(6, 2));
    std::map<std::string, double> heights;
    bool gap = false;
    for (std::string field; fields >> field;) {
      // The gap mark has no '=', so it must be taken out before the split below: find would give
      // npos, npos + 1 wraps to 0, and stod would throw on "gap".
      if (field == "gap") {
        gap = true;
        continue;
      }
      heights[field.substr(0, field.find('='))] = std::stod(field.substr(field.find('=') + 1));
    }
    EXPECT_EQ(gap, Days[d].outcomes.empty());
    std::map<std::string, int> drawn;
    for (const auto& [outcome, count] : Days[d].outcomes) {
      // Zero counts are left out because no bar is expected for them, so 20100304 must have no
      // heights at all.
      if (count > 0) drawn[outcome] = count;
    }
    // Equal sizes here, together with at() throwing on an absent outcome below, mean that the
    // drawn outcomes are exactly the expected ones.
    ASSERT_EQ(heights.size(), drawn.size()) << lines[d];
    for (const auto& [outcome, count] : drawn) {
      // The map is sorted by name, so the first bar is clean=40 of 20100301, the largest count,
      // where rounding matters least. If it were 160 pixels high, per_file would be 4 and
      // quarantined=5 would have to be within 0.6 of 20.
      if (per_file == 0) per_file = heights.at(outcome) / count;
      EXPECT_NEAR(heights.at(outcome), count * per_file, 0.6) << outcome;
    }
  }
  // Above one pixel per file, the 0.6 tolerance cannot hide a bar that is off by a whole file.
  EXPECT_GT(per_file, 1.0) << "bars too small to read";
}

}  // namespace
}  // namespace scanreport::testing
