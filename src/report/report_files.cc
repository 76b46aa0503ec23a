/*
 * Carries a report's files from their temporaries to their joint publication. The order of calls
 * matters: open, begin_summary, the writing of summary.txt, finish, then publish. While
 * summary.txt is written its bytes are copied to the maker of summary.json, so the two hold the
 * same tallies, and a restart must begin both anew. SummaryTotals gathers the counts along the
 * way, and finish ranks them for the summary page.
 */
#include "report/report_files.h"

#include "report/count_section.h"
#include "summary/ranking.h"
#include "summary/summary_page.h"
#include "summary/summary_text.h"

namespace scanreport {
namespace {

// Leaves the table open for the include lines; finish() writes its end.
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

}  // namespace

std::string ReportFiles::open(const Directory& dir, DateStamp date1, DateStamp date2) {
  for (const auto& [file, name] : {std::pair{&php, "report.php"}, std::pair{&txt, "report.txt"},
                                   std::pair{&summary_txt, "summary.txt"}, std::pair{&summary_htm, "summary.htm"},
                                   std::pair{&summary_json, "summary.json"}}) {
    // Stops at the first file that fails; those opened before it stay open in this object.
    if (!file->open(dir, name)) return dir.path() + "/" + name;
  }
  if (date2 != 0 && !trend_svg.open(dir, "trend.svg")) return dir.path() + "/trend.svg";
  write_page_header(php, date1, date2);
  return {};
}

// Writes no line feed; a span adds one after each day's include.
void ReportFiles::write_include(const std::string& report_txt) {
  php.write("<?php include(\"");
  php.write(report_txt);
  php.write("\") ?>");
}

void ReportFiles::begin_summary(DateStamp date1, DateStamp date2, bool has_data) {
  // For a day, its own date also serves as the end: 20100312 with date2 0 gives 20100312 twice.
  // The heading is kept because restart_summary starts the JSON with it again.
  heading_ = SummaryJsonHeading{date2 != 0, date1, date2 == 0 ? date1 : date2, has_data};
  json_.start(summary_json, heading_);
  summary_txt.copy_to(&json_);
  json_begun_ = true;
}

// Used when a merge gave up after it may have written part of the text. The page stays as it is,
// since its include lines are already written. Needs begin_summary first, for the heading.
void ReportFiles::restart_summary(const Directory& dir) {
  // The copy is cut before the maker is abandoned, so that no more bytes go to it.
  summary_txt.copy_to(nullptr);
  json_.abandon();
  summary_txt.discard();
  summary_json.discard();
  summary_txt.open(dir, "summary.txt");
  summary_json.open(dir, "summary.json");
  json_.start(summary_json, heading_);
  summary_txt.copy_to(&json_);
}

void ReportFiles::finish(SummaryTotals& totals, DateStamp date1, DateStamp date2) {
  php.write("</table>\n");
  write_summary_tables(summary_htm, totals.clients.ranked(), totals.viruses.ranked(), totals.files.ranked(),
                       totals.summary, date1, date2);
  // The text's last bytes go to the JSON as it is finished.
  summary_txt.finish();
  summary_txt.copy_to(nullptr);
  json_.end();
  // A JSON never begun would be empty: the report fails rather than publish it.
  if (!json_begun_) summary_json.discard();
}

void ReportFiles::close() {
  for (OutputFile* file : {&php, &txt, &summary_txt, &summary_htm, &summary_json}) file->finish();
  // For a day, trend.svg was never opened and there is nothing to finish.
  if (trend_svg.is_open()) trend_svg.finish();
}

const OutputFile* ReportFiles::publish() {
  std::vector<OutputFile*> all;
  add_to(all);
  return publish_together(all);
}

// The set holds pointers to members of this object, which must stay in place until the set is
// published.
void ReportFiles::add_to(std::vector<OutputFile*>& set) {
  set.insert(set.end(), {&php, &txt, &summary_txt, &summary_htm, &summary_json});
  // Only a span draws its picture.
  if (!trend_svg.path().empty()) set.push_back(&trend_svg);
}

// The order of the sections is part of the format: read_day_figures finds viruses and outcomes by
// section number.
void write_day_summary(OutputFile& out, DayCounts& counts, SummaryTotals& totals, WorkerPool* workers,
                       SummaryJsonBehind* json) {
  write_count_section(out, ClientSection, counts, DayCounts::Clients, totals.clients, workers, json);
  write_count_section(out, VirusSection, counts, DayCounts::Viruses, totals.viruses, workers, json);
  write_count_section(out, FileSection, counts, DayCounts::Files, totals.files, workers, json);
  // Counts that could not all be spilled are not the day's: the summary is not published.
  if (counts.spill_failed()) out.fail();
  // The outcomes are written from `totals`, not from `counts`, so whatever `totals.summary` held
  // before the call is written too.
  add_categories(totals.summary, counts.categories);
  TallyKeys outcomes(totals.summary);
  write_section(out, SummarySection, outcomes);
}

}  // namespace scanreport
