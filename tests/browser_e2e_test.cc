// The pages as an administrator's browser shows them: a scan log full of
// hostile texts is reported by the real binary, the fixed tree is served by
// PHP's web server, and a headless browser loads each page. The DOM it
// builds must hold exactly the tables' elements, with every log text as
// plain text or attribute value, and nothing the log injected.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "browser_session.h"
#include "dom_tree.h"
#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

const std::string Script = "<script>alert(1)</script>";
// Inside a single-quoted attribute an unescaped quote would end the value, so title='x'
// onmouseover='alert(1)' would become two attributes. expect_shape looks for exactly such a name.
const std::string Breaker = "x' onmouseover='alert(1)";
// This one closes a double-quoted attribute and its tag before it opens an img, so it covers the
// quote and the angle brackets that Breaker does not use.
const std::string ImgTag = "\"><img src=x onerror=alert(1)>";
// If this reached the PHP interpreter as code, the page would hold PWNED in place of the text, and
// the cell comparison would fail.
const std::string Php = "<?php echo 'PWNED'; ?>";
// Texts the escaping meets at every offset of the line's blocks, and one
// that fills the line almost to its limit.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}
// Ten characters thirty times give 300. There is no slash among them, so the base name of "/data/"
// + LongName is all of LongName.
const std::string LongName = repeated("a'b\"c<d>e&", 30);
// Five characters 340 times give 1700, each of them special in HTML, so escaping has to lengthen
// every part of the text.
const std::string Crowded = repeated("'\"<>&", 340);
// Some of this text already looks like character references. If a page left the ampersands alone,
// the browser would decode "&lt;b&gt;" to "<b>" and the cell would no longer equal the log's text.
const std::string Amps = "Tom & Jerry's \"best\" &amp; &lt;b&gt; &#60;i&#62; a&&b";

// One scan-log line, by its meaning; an empty text is a field the line
// does not have.
struct Entry {
  std::string date;  // DD-MM-YYYY
  std::string time;
  std::string host;
  std::string address;
  std::string result;
  std::string file;
  std::string file_base;  // the base name the file cell shows
  std::string virus;
  std::string remark;
  std::string action;
  std::string quarantine;
  std::string quarantine_base;

  std::string client() const { return host + "[" + address + "]"; }
  // Both spellings of the action count, and entries() uses each of them on the first day. An
  // INFECTED line with the action DELETED stays off the quarantine page.
  bool quarantined() const { return result == "INFECTED" && (action == "QUARANTINED" || action == "Quarantined"); }

  // Fields are separated by ",," and their order after the result depends on the result. A CLEAN
  // line ends "CLEAN,,/home/u/a.doc", while an INFECTED one goes on with action, virus, file and,
  // only when there is one, the quarantine path. A text containing ",," would shift the fields, so
  // no entry may hold one.
  std::string log_line() const {
    std::string line = "1,," + date + ",," + time + ",," + host + ",," + address + ",," + result + ",,";
    if (result == "CLEAN") return line + file;
    if (result == "INFECTED") {
      line += action + ",," + virus + ",," + file;
      return quarantine.empty() ? line : line + ",," + quarantine;
    }
    if (result == "CURED") return line + virus + ",," + file;
    return line + remark + ",," + file;  // ERROR, EXCLUDED
  }
};

const std::string Day1 = "12-03-2010";
const std::string Day2 = "13-03-2010";

// Who scanned when: the fields every line starts with.
struct Origin {
  std::string date;
  std::string time;
  std::string host;
  std::string address;
};

// The base name is given by hand and not computed, so the expectation does not depend on how the
// program cuts a path. For "/home/u/" + Script it is "script>", because the slash of the closing
// tag is the last one in the path.
Entry entry_at(const Origin& origin, const std::string& result, const std::string& file, const std::string& base) {
  Entry entry;
  entry.date = origin.date;
  entry.time = origin.time;
  entry.host = origin.host;
  entry.address = origin.address;
  entry.result = result;
  entry.file = file;
  entry.file_base = base;
  return entry;
}

Entry clean(const Origin& origin, const std::string& file, const std::string& base) {
  return entry_at(origin, "CLEAN", file, base);
}

// Without a quarantine path the log line ends after the file, and the expected quarantine cell is
// "-" with no title.
Entry infected(const Origin& origin, const std::string& action, const std::string& virus, const std::string& file,
               const std::string& base, const std::string& quarantine = "", const std::string& quarantine_base = "") {
  Entry entry = entry_at(origin, "INFECTED", file, base);
  entry.action = action;
  entry.virus = virus;
  entry.quarantine = quarantine;
  entry.quarantine_base = quarantine_base;
  return entry;
}

Entry cured(const Origin& origin, const std::string& virus, const std::string& file, const std::string& base) {
  Entry entry = entry_at(origin, "CURED", file, base);
  entry.virus = virus;
  return entry;
}

// An ERROR or EXCLUDED line.
Entry remarked(const Origin& origin, const std::string& result, const std::string& remark, const std::string& file,
               const std::string& base) {
  Entry entry = entry_at(origin, result, file, base);
  entry.remark = remark;
  return entry;
}

// Hostile texts in every field a page shows, among ordinary lines, over two
// days, each day opening with a hostile line; ten files in all, so that the
// top-ten tables list every one.
const std::vector<Entry>& entries() {
  // The list is built once, on first use, and shared by the log writer and the expectations, so a
  // new entry changes both sides together. It holds ten lines for the first day and five for the
  // second, with seven distinct clients and six distinct viruses. summary_counts has no cut-off,
  // so none of these kinds may pass ten.
  static const std::vector<Entry> all{
      clean({Day1, "10:15:02", "pc7", "10.0.0.7"}, "/home/u/" + Script, "script>"),
      clean({Day1, "10:15:09", "pc7", "10.0.0.7"}, "/home/u/a.doc", "a.doc"),
      infected({Day1, "10:16:40", "pc8", "10.0.0.8"}, "QUARANTINED", Breaker, "/home/u/" + Breaker, Breaker,
               "/var/quar/" + Breaker, Breaker),
      cured({Day1, "10:17:00", Script, "10.0.0.9"}, Script, "/home/u/cured.doc", "cured.doc"),
      remarked({Day1, "10:18:30", ImgTag, "10.0.0.10"}, "ERROR", ImgTag, "/srv/" + ImgTag + ".exe", ImgTag + ".exe"),
      remarked({Day1, "10:19:00", "pc7", "10.0.0.7"}, "EXCLUDED", Amps, "/home/u/a&b \"c\" 'd'.txt",
               "a&b \"c\" 'd'.txt"),
      clean({Day1, "10:20:00", "pc7", "10.0.0.7"}, "/tmp/" + Php + ".txt", Php + ".txt"),
      infected({Day1, "10:21:00", "pc7&pc8", "10.0.0.7"}, "DELETED", "<?php system('id'); ?>", "/home/v/report.pdf",
               "report.pdf"),
      infected({Day1, "10:22:00", ImgTag, "10.0.0.10"}, "Quarantined", Amps, "/home/u/a.doc", "a.doc",
               "/var/quar/" + Php, Php),
      clean({Day1, "10:23:00", "pc9", "10.0.0.11"}, "/home/v/report.pdf", "report.pdf"),
      infected({Day2, "08:00:00", ImgTag, "10.0.0.10"}, "QUARANTINED", ImgTag, "/home/u/a&b \"c\" 'd'.txt",
               "a&b \"c\" 'd'.txt", "/var/quar/" + ImgTag, ImgTag),
      clean({Day2, "08:01:00", "pc7", "10.0.0.7"}, "/home/u/a.doc", "a.doc"),
      clean({Day2, "08:02:00", "pc9", "10.0.0.11"}, "/home/v/report.pdf", "report.pdf"),
      infected({Day2, "08:03:00", "pc" + LongName, "10.0.0.12"}, "QUARANTINED", LongName, "/data/" + LongName,
               LongName, "/var/quar/" + LongName, LongName),
      clean({Day2, "08:04:00", "pc9", "10.0.0.11"}, "/big/" + Crowded, Crowded),
  };
  return all;
}

// Keeps the order of the log, which is the order expected of the rows. Days are compared as text,
// so they must be written as in the entries, DD-MM-YYYY.
std::vector<Entry> entries_of(const std::vector<std::string>& days) {
  std::vector<Entry> chosen;
  for (const Entry& entry : entries()) {
    for (const std::string& day : days) {
      if (entry.date == day) chosen.push_back(entry);
    }
  }
  return chosen;
}

// A cell as the browser holds it: its text, and its title when it has one.
struct Cell {
  std::string text;
  // A missing title differs from an empty one: a cell that gains a title it should not have fails
  // the comparison even when that title is empty.
  std::optional<std::string> title;
  bool operator==(const Cell&) const = default;
};

// GoogleTest finds this operator through the type's namespace and prints cells with it when a
// comparison fails. The brackets make blanks at either end of a text visible.
std::ostream& operator<<(std::ostream& out, const Cell& cell) {
  out << "[" << cell.text << "]";
  if (cell.title) out << " title=[" << *cell.title << "]";
  return out;
}

// The cell shows only the base name and carries the full path in its title, so one path is checked
// both as element text and as an attribute value.
Cell path_cell(const std::string& path, const std::string& base) {
  if (path.empty()) return Cell{"-", std::nullopt};
  return Cell{base, path};
}
Cell text_cell(const std::string& text) { return Cell{text.empty() ? "-" : text, std::nullopt}; }

// The cells of a detail row after its checkbox.
std::vector<Cell> detail_cells(const Entry& entry) {
  return {text_cell(entry.date + "/" + entry.time),
          text_cell(entry.client()),
          path_cell(entry.file, entry.file_base),
          text_cell(entry.result),
          text_cell(entry.virus.empty() ? entry.remark : entry.virus),
          text_cell(entry.action),
          path_cell(entry.quarantine, entry.quarantine_base)};
}

// The cells of a quarantine row after its checkbox.
std::vector<Cell> quarantine_cells(const Entry& entry) {
  return {text_cell(entry.date + "/" + entry.time), text_cell(entry.client()), path_cell(entry.file, entry.file_base),
          text_cell(entry.virus), path_cell(entry.quarantine, entry.quarantine_base)};
}

// The text is gathered from all descendants, without their tags. If Script became a real element
// in a virus cell, the text here would be "alert(1)" and not the whole string, so the comparison
// would fail.
Cell cell_of(const DomNode& td) {
  const std::string* title = td.attribute("title");
  return Cell{td.text_content(), title ? std::optional<std::string>(*title) : std::nullopt};
}

// What the hostile texts must not have added to a page.
struct PageShape {
  // expect_shape compares this set in both directions, so a missing element fails as well as an
  // added one. The attributes are only an upper bound: one that is listed but absent passes.
  std::set<std::string> elements;
  std::set<std::string> attributes;
};

// An HTML parser puts a tbody around table rows that have none, so tbody belongs to the expected
// DOM whether or not the page's own text contains it.
const PageShape ReportShape{
    {"html", "head", "body", "table", "tbody", "tr", "td", "th", "b", "input"},
    {"class", "border", "cellspacing", "cellpadding", "align", "style", "valign", "nowrap", "colspan", "bgcolor", "type",
     "id", "title"}};
const PageShape QuarantineShape{
    {"html", "head", "body", "table", "tbody", "tr", "td", "th", "b", "input"},
    {"class", "width", "border", "cellspacing", "cellpadding", "align", "valign", "colspan", "bgcolor", "type", "id",
     "title"}};
const PageShape SummaryShape{{"html", "head", "body", "table", "tbody", "tr", "th", "td", "a", "br"},
                             {"width", "border", "class", "align", "cellspacing", "colspan", "rowspan", "name"}};

void expect_shape(const DomNode& root, const PageShape& shape) {
  const std::set<std::string> elements = element_names(root);
  EXPECT_EQ(elements, shape.elements);
  EXPECT_EQ(elements.count("script"), 0u);
  EXPECT_EQ(elements.count("img"), 0u);
  for (const std::string& name : attribute_names(root)) {
    // rfind with position 0 tests for a prefix: it gives 0 for "onmouseover" and npos for a name
    // that does not start with "on".
    EXPECT_NE(name.rfind("on", 0), 0u) << "event handler attribute " << name;
    EXPECT_EQ(shape.attributes.count(name), 1u) << "unexpected attribute " << name;
  }
}

// The rows of a table of scan-log lines: those that start with a row's checkbox.
std::vector<const DomNode*> checkbox_rows(const DomNode& root) {
  std::vector<const DomNode*> rows;
  for (const DomNode* tr : root.elements("tr")) {
    const std::vector<const DomNode*> cells = tr->child_elements("td");
    if (cells.empty()) continue;
    const std::vector<const DomNode*> boxes = cells.front()->elements("input");
    // The order of the conditions matters: front() needs a box to exist, and the prefix test needs
    // the id to be there.
    if (boxes.size() == 1 && boxes.front()->attribute("id") != nullptr &&
        boxes.front()->attribute("id")->rfind("chk_sel_", 0) == 0) {
      rows.push_back(tr);
    }
  }
  return rows;
}

struct ExpectedRow {
  std::string colour;
  std::string checkbox_id;
  std::vector<Cell> cells;
};

// The total number of tr elements is compared as well as the checkbox rows, so a row that an
// injected text opened is noticed even without a checkbox. The first day's report must have 2 + 10
// = 12 rows, its quarantine page 2 + 2 = 4.
void expect_rows(const DomNode& root, const std::vector<ExpectedRow>& expected, std::size_t heading_rows) {
  EXPECT_EQ(root.elements("table").size(), 1u);
  EXPECT_EQ(root.elements("tr").size(), heading_rows + expected.size());
  const std::vector<const DomNode*> rows = checkbox_rows(root);
  // This must stop the function, since the loop indexes both lists with the same i.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const DomNode& row = *rows[i];
    ASSERT_NE(row.attribute("bgcolor"), nullptr);
    EXPECT_EQ(*row.attribute("bgcolor"), expected[i].colour);
    const std::vector<const DomNode*> tds = row.child_elements("td");
    // One td more than the expected cells, for the checkbox: eight in a detail row, six in a
    // quarantine row.
    ASSERT_EQ(tds.size(), expected[i].cells.size() + 1);
    const DomNode& box = *tds.front()->elements("input").front();
    EXPECT_EQ(*box.attribute("id"), expected[i].checkbox_id);
    ASSERT_NE(box.attribute("type"), nullptr);
    EXPECT_EQ(*box.attribute("type"), "checkbox");
    EXPECT_EQ(tds.front()->text_content(), "");
    std::vector<Cell> cells;
    for (std::size_t c = 1; c < tds.size(); ++c) cells.push_back(cell_of(*tds[c]));
    EXPECT_EQ(cells, expected[i].cells);
  }
}

const char* colour(std::size_t index) { return index % 2 == 0 ? "#bbccdd" : "#cfe1fd"; }

// The detail rows of these days, each day's numbered and coloured afresh by its own run.
std::vector<ExpectedRow> detail_rows(const std::vector<std::string>& days) {
  std::vector<ExpectedRow> rows;
  for (const std::string& day : days) {
    std::size_t index = 0;
    for (const Entry& entry : entries_of({day})) {
      rows.push_back({colour(index), "chk_sel_" + std::to_string(index), detail_cells(entry)});
      ++index;
    }
  }
  return rows;
}

std::vector<ExpectedRow> quarantine_rows(const std::string& day) {
  std::vector<ExpectedRow> rows;
  for (const Entry& entry : entries_of({day})) {
    if (!entry.quarantined()) continue;
    // Checkbox ids start at 1 on this page, unlike the detail rows, while the colours still start
    // at index 0. The first row has "#bbccdd" and "chk_sel_1", the second "#cfe1fd" and
    // "chk_sel_2". Both values are computed before the row is added.
    rows.push_back({colour(rows.size()), "chk_sel_" + std::to_string(rows.size() + 1), quarantine_cells(entry)});
  }
  return rows;
}

// The first cell of a table's first row, which opens with the report's title.
std::string title_text(const DomNode& root) {
  const std::vector<const DomNode*> rows = root.elements("tr");
  // With no row or no td the title is empty, so the callers' prefix checks fail and nothing is
  // dereferenced.
  if (rows.empty() || rows.front()->child_elements("td").empty()) return {};
  return rows.front()->child_elements("td").front()->text_content();
}

using Counts = std::map<std::string, int>;

// The entries of the summary page's top-ten table under `anchor`, by key.
Counts top_ten(const DomNode& root, const std::string& anchor) {
  for (const DomNode* table : root.elements("table")) {
    // A table is recognised by holding exactly one anchor with the wanted name. A table that wraps
    // several others holds several anchors and is passed over.
    const std::vector<const DomNode*> anchors = table->elements("a");
    if (anchors.size() != 1 || anchors.front()->attribute("name") == nullptr ||
        *anchors.front()->attribute("name") != anchor) {
      continue;
    }
    Counts counts;
    int rank = 0;
    for (const DomNode* tr : table->elements("tr")) {
      const std::vector<const DomNode*> tds = tr->child_elements("td");
      // Rows without a td, such as those made only of th cells, take no rank.
      if (tds.empty()) continue;
      EXPECT_EQ(tds.size(), 3u);
      if (tds.size() != 3) continue;
      // The first cell must count 1, 2, 3 down the table. The order of the keys is not compared,
      // since the map sorts them.
      EXPECT_EQ(tds[0]->text_content(), std::to_string(++rank));
      counts[tds[1]->text_content()] += std::stoi(tds[2]->text_content());
    }
    return counts;
  }
  ADD_FAILURE() << "no top-ten table " << anchor;
  return {};
}

struct SummaryCounts {
  Counts viruses;
  Counts clients;
  Counts files;
};

// Files are counted by full path and viruses only where the line names one, so INFECTED and CURED
// lines add to viruses while a remark does not. "/home/u/a.doc" occurs twice on the first day and
// once on the second, which gives 2 in the day summary and 3 in the span summary.
SummaryCounts summary_counts(const std::vector<Entry>& chosen) {
  SummaryCounts counts;
  for (const Entry& entry : chosen) {
    ++counts.files[entry.file];
    ++counts.clients[entry.client()];
    if (!entry.virus.empty()) ++counts.viruses[entry.virus];
  }
  return counts;
}

// Each test gets its own tree, reports and server. The members here are destroyed before those of
// the base class, so the server has ended before the base's members, which it serves from, go
// away.
class BrowserPagesTest : public FixedTreeTest {
 protected:
  void SetUp() override {
    FixedTreeTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here
    // before anything uses the tree.
    if (IsSkipped()) return;
    if (!have_program("php")) GTEST_SKIP() << "browser test skipped: php-cli is not installed; scripts/test.sh installs it";
    chromium_ = find_chromium();
    if (chromium_.empty()) {
      GTEST_SKIP() << "browser test skipped: no chromium on PATH and SCANREPORT_CHROMIUM unset; "
                      "scripts/test.sh installs chromium";
    }
    write_reports();
    server_ = std::make_unique<PageServer>(root_.file("web"), root_.file("server.log"));
    ASSERT_TRUE(server_->running()) << server_->why() << "\n" << read_file(root_.file("server.log"));
  }

  // The same two-day log goes to every run, so a one-day page that took in the other day's lines
  // would fail its row count. The runs make both day reports, the span report and the first day's
  // quarantine page.
  void write_reports() {
    std::string log;
    for (const Entry& entry : entries()) log += entry.log_line() + "\n";
    const std::string path = write_log(log);
    make_day_dir("20100312");
    make_day_dir("20100313");
    for (const auto& args : std::vector<std::vector<std::string>>{{path, "20100312"},
                                                                  {path, "20100313"},
                                                                  {path, "20100312", "20100313"},
                                                                  {"Q", path, "20100312"}}) {
      const ProcessResult result = run(args);
      ASSERT_EQ(result.status, 0) << result.err;
    }
  }

  // Loads a page, keeps its screenshot as a test artifact, and gives its DOM tree.
  std::unique_ptr<DomNode> load(const std::string& page, const std::string& artifact) {
    const std::string dir = std::string(SCANREPORT_ARTIFACT_DIR) + "/browser";
    ::mkdir(SCANREPORT_ARTIFACT_DIR, 0755);
    ::mkdir(dir.c_str(), 0755);
    const std::string screenshot = dir + "/" + artifact + ".png";
    // A picture left by an earlier run would otherwise satisfy the signature check below although
    // this run wrote none.
    std::remove(screenshot.c_str());
    const LoadedPage loaded = load_page(chromium_, server_->url(page), root_.file("profile"), screenshot);
    // `timeout` reports 124 when its first signal ended the browser and 128 + 9 = 137 when it had
    // to send SIGKILL, so both mean that the time ran out.
    if (loaded.status == LoadedPage::TimedOut || loaded.status == 128 + 9) {
      ADD_FAILURE() << "the browser never finished loading " << page
                    << ": a script on the page has opened a dialog, or the page never loaded";
    } else {
      EXPECT_EQ(loaded.status, 0) << loaded.err;
    }
    // These eight bytes open every PNG file, so an empty or missing screenshot fails here.
    EXPECT_EQ(read_file(screenshot).substr(0, 8), "\x89PNG\r\n\x1a\n") << "no screenshot at " << screenshot;
    std::string error;
    std::unique_ptr<DomNode> root = parse_serialized_dom(loaded.dom, error);
    EXPECT_EQ(error, "") << loaded.dom;
    EXPECT_EQ(root->elements("body").size(), 1u) << loaded.dom;
    return root;
  }

  std::string chromium_;
  std::unique_ptr<PageServer> server_;
};

TEST_F(BrowserPagesTest, DayReportShowsEveryLogTextAsText) {
  const std::unique_ptr<DomNode> root = load("traffic/20100312/report.php", "day-report");
  expect_shape(*root, ReportShape);
  // Only the start of the cell is compared, because the title cell goes on after the date.
  EXPECT_EQ(title_text(*root).rfind("Report Table as on 12-03-2010", 0), 0u) << title_text(*root);
  expect_rows(*root, detail_rows({Day1}), 2);
}

TEST_F(BrowserPagesTest, SpanReportShowsBothDaysRows) {
  const std::unique_ptr<DomNode> root = load("range/report.php", "span-report");
  expect_shape(*root, ReportShape);
  EXPECT_EQ(title_text(*root).rfind("Report Table from 12-03-2010 to 13-03-2010", 0), 0u) << title_text(*root);
  expect_rows(*root, detail_rows({Day1, Day2}), 2);
}

TEST_F(BrowserPagesTest, QuarantinePageShowsEveryLogTextAsText) {
  const std::unique_ptr<DomNode> root = load("traffic/20100312/quarantine.htm", "quarantine");
  expect_shape(*root, QuarantineShape);
  // This title has two blanks before "on" and writes the date with slashes, unlike the report
  // tables.
  EXPECT_EQ(title_text(*root).rfind("Quarantine Report  on 12/03/2010", 0), 0u) << title_text(*root);
  expect_rows(*root, quarantine_rows(Day1), 2);
}

TEST_F(BrowserPagesTest, SummaryPagesShowEveryKeyAsText) {
  struct Case {
    std::string page;
    std::string artifact;
    std::vector<std::string> days;
  };
  for (const Case& c : {Case{"traffic/20100312/summary.htm", "day-summary", {Day1}},
                        Case{"range/summary.htm", "span-summary", {Day1, Day2}}}) {
    SCOPED_TRACE(c.page);
    const std::unique_ptr<DomNode> root = load(c.page, c.artifact);
    expect_shape(*root, SummaryShape);
    // The three top-ten tables read below and one more.
    EXPECT_EQ(root->elements("table").size(), 4u);
    const SummaryCounts expected = summary_counts(entries_of(c.days));
    EXPECT_EQ(top_ten(*root, "Virus"), expected.viruses);
    EXPECT_EQ(top_ten(*root, "Client"), expected.clients);
    EXPECT_EQ(top_ten(*root, "File"), expected.files);
  }
}

}  // namespace
}  // namespace scanreport::testing
