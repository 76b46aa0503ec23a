#include "report/report_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/line_buffer.h"
#include "common/output_file.h"
#include "common/tally_map.h"
#include "report/day_rows.h"
#include "scanlog/day_seek.h"
#include "scanlog/log_reader.h"
#include "summary/ranking.h"
#include "summary/summary_page.h"
#include "summary/summary_text.h"

namespace scanreport {
namespace {

// A day's tallies are added into by worker threads; a span's are read from
// the daily summary files one key after another.
struct Tallies {
  explicit Tallies(bool span)
      : clients(span ? 0 : TallyMap::ThreadPartBits),
        viruses(span ? 0 : TallyMap::ThreadPartBits),
        files(span ? 0 : TallyMap::ThreadPartBits) {}
  TallyMap clients;
  TallyMap viruses;
  TallyMap files;
  TallyMap summary;
};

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

// The whole content of a small regular file; false when it cannot be
// opened or is no regular file: a FIFO would block the run, and a device
// could feed it without end. A read error ends the content where it
// happened.
bool read_small_file(const std::string& path, std::string& content) {
  content.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      content.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return true;
}

// Adds up the daily summary files of the span and writes one include line
// per day, whether or not that day's file exists.
void add_up_span(Tallies& tallies, OutputFile& php, DateStamp date1, DateStamp date2, const WebTree& tree) {
  std::string content;
  for (const std::string& day : span_day_texts(date1, date2)) {
    const std::string day_dir = tree.traffic_root + day;
    if (read_small_file(day_dir + "/summary.txt", content)) {
      read_summary_text(tallies.clients, tallies.viruses, tallies.files, tallies.summary, content);
    }
    write_include(php, day_dir + "/report.txt");
    php.write('\n');
  }
}

}  // namespace

ReportOutcome run_report(const std::string& log_path, DateStamp date1, DateStamp date2, const WebTree& tree) {
  LogReader log;
  if (!log.open(log_path)) return ReportOutcome::log_unreadable(log_path);

  if (date2 == date1) date2 = 0;
  const bool span = date2 != 0;
  const std::string dir = span ? tree.range_dir : tree.traffic_root + std::to_string(date1);
  ReportFiles files;
  if (!files.php.open(dir + "/report.php")) return ReportOutcome::output_unwritable(dir + "/report.php");
  if (!files.txt.open(dir + "/report.txt")) return ReportOutcome::output_unwritable(dir + "/report.txt");
  write_page_header(files.php, date1, date2);

  Tallies tallies(span);
  seed_summary(tallies.summary);
  LineBuffer held;
  const DateStamp found = seek_day(log, held, date1);
  const bool has_data = found >= date1 && found <= (span ? date2 : date1);
  if (has_data && !span) {
    RowColour colour;
    write_day_rows(tallies.clients, tallies.viruses, tallies.files, tallies.summary, log, files.txt, date1, held,
                   colour);
    write_include(files.php, tree.traffic_root + "/" + std::to_string(date1) + "/report.txt");
  } else if (has_data) {
    add_up_span(tallies, files.php, date1, date2, tree);
  }
  if (log.failed()) return ReportOutcome::log_unreadable(log_path);
  files.php.write("</table>\n");

  const unsigned threads = log.chunk_plan().threads;
  RankedList clients = take_in_key_order(tallies.clients, threads);
  RankedList viruses = take_in_key_order(tallies.viruses, threads);
  RankedList file_list = take_in_key_order(tallies.files, threads);
  // The summary file keeps the full tallies for later spans; only the page
  // shows the ranked top lists.
  if (!write_summary_text(files.summary_txt, clients, viruses, file_list, tallies.summary, dir)) {
    return ReportOutcome::output_unwritable(dir + "/summary.txt");
  }
  rank_list(clients);
  rank_list(viruses);
  rank_list(file_list);
  if (!write_summary_page(files.summary_htm, clients, viruses, file_list, tallies.summary, dir, date1, date2)) {
    return ReportOutcome::output_unwritable(dir + "/summary.htm");
  }

  OutputFile* all[] = {&files.php, &files.txt, &files.summary_txt, &files.summary_htm};
  if (const OutputFile* failed = publish_together(all)) return ReportOutcome::output_unwritable(failed->path());
  return {};
}

}  // namespace scanreport
