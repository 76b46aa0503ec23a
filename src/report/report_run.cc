#include "report/report_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "common/existing_report.h"
#include "common/output_file.h"
#include "common/tally_map.h"
#include "common/web_directory.h"
#include "report/day_rows.h"
#include "scanlog/log_input.h"
#include "scanlog/log_scan.h"
#include "summary/ranking.h"
#include "summary/summary_merge.h"
#include "summary/summary_page.h"
#include "summary/summary_text.h"

namespace scanreport {
namespace {

// The four files of a run, published together once all are written whole.
struct ReportFiles {
  OutputFile php;
  OutputFile txt;
  OutputFile summary_txt;
  OutputFile summary_htm;
};

void write_page_header(OutputFile& php, DateStamp date1, DateStamp date2) {
  php.write("<table class=tabledata  border=1  cellspacing=1 cellpadding=4 align=\"center\" "
            "style=\"font-size:9pt\" valign=top >\n");
  php.write("<tr><td nowrap colspan='9' align='center'><b>Report Table ");
  if (date2 == 0) {
    php.write("as on ");
    php.write(display_date(date1));
  } else {
    php.write("from ");
    php.write(display_date(date1));
    php.write(" to ");
    php.write(display_date(date2));
  }
  php.write("\n<tr bgcolor='#AACCDD'>\n"
            "<th align='left'><input type='checkbox' id='selall'></th>\n"
            "<th align='left' >Date/Time</th>\n"
            "<th align='left' >Client</th>\n"
            "<th align='left' >File</th>\n"
            "<th align='left' >Result</th>\n"
            "<th align='left' >Virus/Remark</th>\n"
            "<th align='left' >Action</th>\n"
            "<th align='left' >Quarantine</th>\n"
            "</tr>\n");
}

void write_include(OutputFile& php, const std::string& report_txt) {
  php.write("<?php include(\"");
  php.write(report_txt);
  php.write("\") ?>");
}

// A day's summary text file as a span reads it: reached as any directory
// of the tree is, a regular file that root owns. A day without a
// directory or a summary file, or whose summary is no regular file (a FIFO
// would block the run, a device could feed it without end), is absent.
SummaryFile open_daily_summary(const std::string& day_dir, std::unique_ptr<SummaryLines>& file) {
  Directory dir;
  const Reached reached = dir.open(day_dir);
  if (reached == Reached::NotRoots) return SummaryFile::Refused;
  if (reached != Reached::Yes) return SummaryFile::Absent;
  int fd = -1;
  const Reached opened = dir.open_for_reading("summary.txt", fd);
  if (opened == Reached::NotRoots) return SummaryFile::Refused;
  if (opened != Reached::Yes) return SummaryFile::Refused;
  if (fd < 0) return SummaryFile::Absent;
  file = std::make_unique<SummaryLines>(fd);
  return SummaryFile::Open;
}

// How many files a span may hold open at once: as many as the process
// may, less a margin.
std::size_t open_file_budget() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  constexpr rlim_t Margin = 64;
  return limit.rlim_cur > 2 * Margin ? static_cast<std::size_t>(limit.rlim_cur - Margin) : Margin;
}

// The summary text file of one day, from the runs its rows counted.
void write_day_summary(OutputFile& out, DayCounts& counts, SummaryTotals& totals, unsigned threads) {
  write_runs_section(out, ClientSection, counts.clients, totals.clients, threads);
  write_runs_section(out, VirusSection, counts.viruses, totals.viruses, threads);
  write_runs_section(out, FileSection, counts.files, totals.files, threads);
  add_categories(totals.summary, counts.categories);
  write_tally_section(out, totals.summary, SummarySection);
}

// Adds up the daily summary files of the span into summary.txt and writes
// one include line per day, whether or not that day's file exists. Gives
// the path of a daily file that was refused or failed to read, or the
// empty text.
std::string add_up_span(ReportFiles& files, SummaryTotals& totals, const Directory& range, DateStamp date1,
                        DateStamp date2, const WebTree& tree) {
  std::vector<std::string> day_dirs;
  for (const std::string& day : span_day_texts(date1, date2)) {
    day_dirs.push_back(tree.traffic_root + day);
    write_include(files.php, day_dirs.back() + "/report.txt");
    files.php.write('\n');
  }
  const auto summary_path = [&](std::size_t d) { return day_dirs[d] + "/summary.txt"; };
  std::size_t failed = 0;
  if (day_dirs.size() <= open_file_budget()) {
    std::vector<std::unique_ptr<SummaryLines>> opened;
    std::vector<SummaryLines*> readable;
    std::vector<std::size_t> day_of;
    for (std::size_t d = 0; d < day_dirs.size(); ++d) {
      std::unique_ptr<SummaryLines> file;
      const SummaryFile found = open_daily_summary(day_dirs[d], file);
      if (found == SummaryFile::Refused) return summary_path(d);
      if (found == SummaryFile::Absent) continue;
      opened.push_back(std::move(file));
      readable.push_back(opened.back().get());
      day_of.push_back(d);
    }
    const MergeResult merged = merge_summary_files(readable, files.summary_txt, totals, failed);
    if (merged == MergeResult::ReadFailed) return summary_path(day_of[failed]);
    if (merged == MergeResult::Merged) return {};
  }
  // Some file is not as the program writes them, or there are too many to
  // hold open: they are added up one by one.
  files.summary_txt.discard();
  files.summary_txt.open(range, "summary.txt");
  totals = SummaryTotals{};
  seed_summary(totals.summary);
  if (!add_up_summary_files(
          day_dirs.size(),
          [&](std::size_t d, std::unique_ptr<SummaryLines>& file) { return open_daily_summary(day_dirs[d], file); },
          files.summary_txt, totals, failed)) {
    return summary_path(failed);
  }
  return {};
}

}  // namespace

ReportOutcome run_report(const std::string& log_path, DateStamp date1, DateStamp date2, const WebTree& tree) {
  LogSource log;
  std::string unreadable;
  if (!open_log(log_path, default_read_plan(), date1, log, unreadable)) return ReportOutcome::log_unreadable(unreadable);

  if (date2 == date1) date2 = 0;
  const bool span = date2 != 0;
  Directory dir;
  const std::string dir_text = span ? tree.range_dir : tree.traffic_root + std::to_string(date1);
  // The run holds its directory from before its first temporary until its
  // last rename, and clears what killed runs left there.
  if (dir.open(dir_text) != Reached::Yes || !dir.lock()) return ReportOutcome::output_unwritable(dir_text + "/report.php");
  dir.remove_leftovers();
  ReportFiles files;
  if (!files.php.open(dir, "report.php")) return ReportOutcome::output_unwritable(files.php.path());
  if (!files.txt.open(dir, "report.txt")) return ReportOutcome::output_unwritable(dir_text + "/report.txt");
  if (!files.summary_txt.open(dir, "summary.txt")) return ReportOutcome::output_unwritable(dir_text + "/summary.txt");
  if (!files.summary_htm.open(dir, "summary.htm")) return ReportOutcome::output_unwritable(dir_text + "/summary.htm");
  write_page_header(files.php, date1, date2);

  SummaryTotals totals;
  seed_summary(totals.summary);
  DayRows rows(date1, files.txt, false);
  const ScanOutcome scan = scan_log(log, date1, span ? date2 : date1, span ? nullptr : &rows);
  if (scan.failed) return ReportOutcome::log_unreadable(log_path);
  // A day whose lines are gone from the log keeps a report with rows.
  if (!span && !scan.has_data && day_report_has_rows(dir)) {
    return ReportOutcome::report_kept(log_path, std::to_string(date1));
  }
  if (scan.has_data && !span) {
    write_include(files.php, tree.traffic_root + "/" + std::to_string(date1) + "/report.txt");
  }
  if (scan.has_data && span) {
    const std::string refused = add_up_span(files, totals, dir, date1, date2, tree);
    if (!refused.empty()) return ReportOutcome::log_unreadable(refused);
  } else {
    // The summary file keeps the full tallies for later spans; only the
    // page shows the ranked top lists.
    write_day_summary(files.summary_txt, rows.counts(), totals, log.plan().threads);
  }
  files.php.write("</table>\n");
  write_summary_tables(files.summary_htm, totals.clients.ranked(), totals.viruses.ranked(), totals.files.ranked(),
                       totals.summary, date1, date2);

  OutputFile* all[] = {&files.php, &files.txt, &files.summary_txt, &files.summary_htm};
  if (const OutputFile* failed = publish_together(all)) return ReportOutcome::output_unwritable(failed->path());
  return {};
}

}  // namespace scanreport
