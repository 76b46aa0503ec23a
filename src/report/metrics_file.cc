/*
 * Turns one day's summary.txt and the result of a run into a metrics text of gauges, and writes
 * that text out. read_day_figures walks the summary line by line, counts outcomes into slots
 * ordered as MetricOutcomes and hands the ranked viruses to top_viruses, which makes their label
 * values. metrics_text then prints those figures as they stand, so escaping and summing must be
 * done before it is called. The functions share no state; DayFigures carries all that passes
 * between them.
 */
#include "report/metrics_file.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "common/output_file.h"
#include "common/utf8.h"
#include "common/web_directory.h"
#include "report/day_job.h"
#include "summary/ranking.h"
#include "summary/summary_text.h"

namespace scanreport {
namespace {

constexpr std::size_t TopViruses = 10;

// Gives the slot of an outcome in MetricOutcomes, or -1 for a key that is not counted. "infected"
// gives -1 too, since its slot is filled with a sum and not from an entry.
int outcome_index(std::string_view key) {
  for (std::size_t i = 0; i < MetricOutcomes.size(); ++i) {
    if (MetricOutcomes[i] == key && key != "infected") return static_cast<int>(i);
  }
  return -1;
}

// Splits the date by its decimal digits: 20100312 gives year 110 (2010 less 1900), month 2 (March
// counted from 0) and day 12. The result depends on the time zone of the process.
std::int64_t local_midnight(DateStamp day) {
  std::tm start{};
  start.tm_year = day / 10000 - 1900;
  start.tm_mon = day / 100 % 100 - 1;
  start.tm_mday = day % 100;
  // With -1 mktime finds out itself whether summer time holds; a fixed 0 would put a summer day's
  // start an hour off.
  start.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&start));
}

// The ranked viruses, at most ten, their label values made; two names that
// give one label value (bytes that became U+FFFD alike) are one series.
std::vector<std::pair<std::string, std::int64_t>> top_viruses(const RankedList& ranked) {
  std::vector<std::pair<std::string, std::int64_t>> top;
  // The limit counts ranked entries, not series, so merged names leave fewer than ten.
  for (std::size_t i = 0; i < ranked.size() && i < TopViruses; ++i) {
    std::string label = label_value(ranked[i].key);
    bool merged = false;
    // The same label twice would give two samples of one series, which the exposition format does
    // not allow. A merged count stays at the place of the first: 5, 3, 3 with the last two alike
    // becomes 5, 6.
    for (auto& [known, count] : top) {
      if (known == label) {
        count += ranked[i].count;
        merged = true;
      }
    }
    if (!merged) top.emplace_back(std::move(label), ranked[i].count);
  }
  return top;
}

void gauge(std::string& text, std::string_view name, std::string_view help) {
  text += "# HELP ";
  text += name;
  text += ' ';
  text += help;
  text += "\n# TYPE ";
  text += name;
  text += " gauge\n";
}

// The labels come with their braces, or empty for a gauge without any.
void sample(std::string& text, std::string_view name, std::string_view labels, std::int64_t value) {
  text += name;
  text += labels;
  text += ' ';
  text += std::to_string(value);
  text += '\n';
}

void sample(std::string& text, std::string_view name, double value) {
  char number[32];
  // Three decimals keep milliseconds: 1268438400.25 is written as 1268438400.250, never with an
  // exponent.
  std::snprintf(number, sizeof number, "%.3f", value);
  text += name;
  text += ' ';
  text += number;
  text += '\n';
}

}  // namespace

bool read_day_figures(const WebTree& tree, DateStamp day, DayFigures& figures) {
  Directory dir;
  if (dir.open(day_directory(tree, day)) != Reached::Yes) return false;
  Fd fd;
  // Reached::Yes with no open descriptor means that the directory has no such file.
  if (dir.open_for_reading("summary.txt", fd) != Reached::Yes || !fd.is_open()) return false;
  SummaryLines lines(std::move(fd));
  TopTen viruses;
  std::array<std::int64_t, MetricOutcomes.size()> files{};
  int section = -1;
  std::string_view line;
  while (lines.next(line)) {
    std::string_view key;
    std::int32_t count = 0;
    // Only a line that is no entry can be a header; blank and other lines leave the section as it
    // was.
    if (!split_entry_line(line, key, count)) {
      if (!line.empty() && line.front() == '[') section = section_of_header(line);
      continue;
    }
    // Sections count from 0 in the order write_day_summary writes them, so 1 holds the viruses and
    // 3 the outcomes.
    if (section == 1) viruses.add(key, count);
    if (section == 3) {
      const int outcome = outcome_index(key);
      if (outcome >= 0) files[static_cast<std::size_t>(outcome)] += count;
    }
  }
  // next() also ends on a read error. Checked before `figures` is touched, so a false result
  // leaves the caller's values alone.
  if (lines.failed()) return false;
  // Slots 2 to 5 are quarantined, deleted, denied and acterror; a change to the order of
  // MetricOutcomes must be followed here.
  files[1] = files[2] + files[3] + files[4] + files[5];
  figures.day = day;
  figures.start_time = local_midnight(day);
  figures.files = files;
  figures.viruses = top_viruses(viruses.ranked());
  return true;
}

std::string label_value(std::string_view text) {
  std::string out;
  // Going byte by byte is sound in UTF-8: no byte of a longer sequence equals a back slash, a
  // quote or a line feed.
  for (const char c : with_replacement_characters(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string metrics_text(const DayFigures* day, const RunFigures& run) {
  std::string text;
  if (day != nullptr) {
    gauge(text, "scanreport_day_files", "Files of the newest day reported, by outcome; infected is quarantined, deleted, denied and acterror together.");
    for (std::size_t i = 0; i < MetricOutcomes.size(); ++i) {
      sample(text, "scanreport_day_files", "{outcome=\"" + std::string(MetricOutcomes[i]) + "\"}", day->files[i]);
    }
    gauge(text, "scanreport_day_start_timestamp_seconds", "Start of the newest day reported, local midnight.");
    sample(text, "scanreport_day_start_timestamp_seconds", "", day->start_time);
    gauge(text, "scanreport_day_virus_files", "Infected files of the newest day reported, for its ten first viruses.");
    // The names were escaped by label_value when the figures were read; escaping them again would
    // double the back slashes.
    for (const auto& [virus, count] : day->viruses) {
      sample(text, "scanreport_day_virus_files", "{virus=\"" + virus + "\"}", count);
    }
  }
  gauge(text, "scanreport_run_end_timestamp_seconds", "When the last run ended.");
  sample(text, "scanreport_run_end_timestamp_seconds", run.end_time);
  gauge(text, "scanreport_run_success", "Whether the last run succeeded (1) or failed (0).");
  sample(text, "scanreport_run_success", "", run.succeeded ? 1 : 0);
  gauge(text, "scanreport_run_duration_seconds", "How long the last run took.");
  sample(text, "scanreport_run_duration_seconds", run.duration);
  gauge(text, "scanreport_run_failed_day_reports", "Day reports the last run could not write.");
  sample(text, "scanreport_run_failed_day_reports", "", run.failed_days);
  return text;
}

// After a successful open, the result rests on publish() alone.
bool write_metrics_file(const std::string& path, std::string_view text) {
  OutputFile out;
  if (!out.open(path)) return false;
  out.write(text);
  return out.publish();
}

}  // namespace scanreport
