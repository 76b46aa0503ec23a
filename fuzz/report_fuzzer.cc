// A whole one-day report, and the span around it, over a log held in
// memory: the exact shape of every detail row, every log text escaped,
// tallies that agree with the rows, and a summary text file that reads back
// into the same file.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/tally_map.h"
#include "common/web_tree.h"
#include "fuzz_checks.h"
#include "reference/summary_files.h"
#include "reference/tallies.h"
#include "report/report_run.h"
#include "report_pages.h"
#include "summary/summary_text.h"

namespace {

using namespace scanreport;
using fuzz_checks::ends_with;
using fuzz_checks::require;
using fuzz_checks::starts_with;

// The titles, the directory names and the span's three days below are written out by hand around
// this date and must move with it.
constexpr DateStamp Day = 20100312;

// Shared by the day's page and the span's, which differ only in the title. It stops after the
// column headings, so the callers append the includes, if there are any, and the closing table
// tag.
std::string page_header(const std::string& title) {
  return "<table class=tabledata  border=1  cellspacing=1 cellpadding=4 align=\"center\" style=\"font-size:9pt\" "
         "valign=top >\n<tr><td nowrap colspan='9' align='center'><b>Report Table " +
         title +
         "\n<tr bgcolor='#AACCDD'>\n<th align='left'><input type='checkbox' id='selall'></th>\n"
         "<th align='left' >Date/Time</th>\n<th align='left' >Client</th>\n<th align='left' >File</th>\n"
         "<th align='left' >Result</th>\n<th align='left' >Virus/Remark</th>\n<th align='left' >Action</th>\n"
         "<th align='left' >Quarantine</th>\n</tr>\n";
}

// What a span without data must write: four headings with no entries under the first three, and
// each outcome listed with a zero count.
const std::string EmptySummary =
    "[Top 10 Client]\n[Top 10 Virus]\n[Top 10 File]\n[Summary]\nacterror=0\nclean=0\ncured=0\ndeleted=0\n"
    "denied=0\nerror=0\nexcluded=0\nquarantined=0\n";

struct Tree {
  // This initializer runs before the constructor's body, which needs the path to make the
  // directories.
  std::string root = fuzz_checks::make_temp_dir();
  Tree() {
    ::mkdir((root + "/traffic").c_str(), 0755);
    ::mkdir((root + "/traffic/20100312").c_str(), 0755);
    ::mkdir((root + "/range").c_str(), 0755);
    ::mkdir((root + "/again").c_str(), 0755);
  }
  // Reads the file afresh at each call, so a call after a rerun shows what the rerun left.
  std::string day(const char* name) const { return fuzz_checks::read_whole(root + "/traffic/20100312/" + name); }
  std::string range(const char* name) const { return fuzz_checks::read_whole(root + "/range/" + name); }
  // The directories end in a slash here, which is where the doubled slash in the day's expected
  // include path comes from.
  WebTree web() const { return WebTree{root + "/traffic/", root + "/range/", root + "/lock/", LockWaitSeconds}; }
};

// Reads a summary text file and writes it again from the tallies read.
std::string rewritten(const std::string& summary_txt, const std::string& dir, TallyMap& summary) {
  // Three tallies are needed only for the rewrite. The outcome counts go to the caller's map
  // instead, as check_day still has to look one up.
  TallyMap clients, viruses, files;
  SummaryLines file(summary_txt);
  read_summary_text(clients, viruses, files, summary, file);
  OutputFile out;
  write_summary_text(out, tally_in_key_order(clients), tally_in_key_order(viruses), tally_in_key_order(files),
                     summary, dir);
  // The file has to be published before it is read back on the next lines.
  OutputFile* all[] = {&out};
  require(publish_together(all) == nullptr, "the summary is written again");
  return fuzz_checks::read_whole(dir + "/summary.txt");
}

void check_summary_page(const std::string& page) {
  std::string_view inner;
  for (std::string_view line : fuzz_checks::split_lines(page)) {
    // Only lines with a TD cell carry a key to check; other lines are passed over.
    if (fuzz_checks::between(line, "<TD>", "</TD>", inner)) {
      require(fuzz_checks::is_escaped(inner), "summary.htm keys are escaped", line);
    }
  }
}

void check_day(const Tree& tree, std::string_view log) {
  const std::string txt = tree.day("report.txt");
  const std::vector<report_pages::Row> rows = report_pages::day_rows(txt, log, Day);

  const std::string php = tree.day("report.php");
  const std::string header = page_header("as on 12-03-2010");
  // Compared as text, so the two slashes after "traffic" are part of the expected page, unlike in
  // the span's includes.
  const std::string include = "<?php include(\"" + tree.root + "/traffic//20100312/report.txt\") ?>";
  require(php == header + "</table>\n" || php == header + include + "</table>\n", "report.php is whole", php);
  // Narrows the check before it: without rows either form of the page passes, but once report.txt
  // has a row the page without the include is wrong.
  require(rows.empty() || php == header + include + "</table>\n", "a day with rows includes them", php);

  const std::string summary_txt = tree.day("summary.txt");
  const auto count = static_cast<std::int64_t>(rows.size());
  // The sum runs over the whole section, so in spite of its title it can't stop at ten entries:
  // twelve rows from twelve clients must add up to 12.
  require(report_pages::section_total(summary_txt, "Top 10 Client") == count, "one client count per row");
  require(report_pages::section_total(summary_txt, "Top 10 File") == count, "one file count per row");
  TallyMap summary;
  // This call also fills `summary`, so it must come before the quarantined count is looked up
  // below.
  require(rewritten(summary_txt, tree.root + "/again", summary) == summary_txt,
          "summary.txt reads back into the same tallies", summary_txt);
  std::int64_t quarantined = 0;
  for (const report_pages::Row& row : rows) quarantined += report_pages::is_quarantined(row) ? 1 : 0;
  require(tally_count(summary, "quarantined") == quarantined, "quarantined rows are counted", summary_txt);
  check_summary_page(tree.day("summary.htm"));
}

// The span from the day before to the day after adds up the one daily
// summary there is, or has no data.
void check_span(const Tree& tree) {
  const std::string php = tree.range("report.php");
  const std::string header = page_header("from 11-03-2010 to 13-03-2010");
  std::string includes;
  // All three days are expected, though make-up of the tree gives only the middle one a directory.
  // Each include ends in a line feed here, while the day's page has none after its single include.
  for (const char* day : {"20100311", "20100312", "20100313"}) {
    includes += "<?php include(\"" + tree.root + "/traffic/" + day + "/report.txt\") ?>\n";
  }
  require(php == header + "</table>\n" || php == header + includes + "</table>\n", "span report.php", php);
  const std::string summary_txt = tree.range("summary.txt");
  // Told from the page alone, which works because the check above has already limited it to two
  // forms.
  const bool has_data = php != header + "</table>\n";
  // The day's summary.txt must come from the same input, so the day's report has to run before the
  // span's.
  require(summary_txt == (has_data ? tree.day("summary.txt") : EmptySummary), "the span adds up the day");
  require(tree.range("report.txt").empty(), "a span's report.txt stays empty");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  static const int log = ::memfd_create("scan.log", 0);
  if (fuzz_checks::read_decompressed(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  if (::ftruncate(log, 0) != 0 || ::pwrite(log, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(log);
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  // Each input starts without a report of the day, which a run finding no
  // line of the day would keep.
  ::unlink((tree.root + "/traffic/20100312/report.txt").c_str());
  require(run_report(path, Day, 0, tree.web()).ok(), "the day's report succeeds");
  check_day(tree, content);
  // Runs after the day's report, whose summary.txt check_span takes as the expected sum.
  require(run_report(path, 20100311, 20100313, tree.web()).ok(), "the span's report succeeds");
  check_span(tree);

  // A rerun from a log without the day keeps a report with rows as it is.
  static const int empty = ::memfd_create("empty.log", 0);
  // Both files are read before the rerun, since afterwards there would be nothing to compare with.
  const std::string rows = tree.day("report.txt");
  const std::string page = tree.day("summary.htm");
  const ReportOutcome rerun = run_report("/proc/self/fd/" + std::to_string(empty), Day, 0, tree.web());
  // An empty report.txt has nothing worth keeping, so the rerun must succeed; otherwise it must
  // refuse with ReportKept and leave both files byte for byte as they were.
  if (rows.empty()) {
    require(rerun.ok(), "a report without rows is written again");
  } else {
    require(rerun.failure == ReportOutcome::Failure::ReportKept, "a report with rows is kept");
    require(tree.day("report.txt") == rows && tree.day("summary.htm") == page, "the kept report is unchanged");
  }
  return 0;
}
