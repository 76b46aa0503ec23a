// A scan of the log on worker threads over chunks of a few bytes gives
// exactly what reading line by line gives: report.txt, every tally and the
// colour that follows for a day's rows, quarantine.htm's rows, and a
// span's decision whether it has data.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/output_file.h"
#include "common/tally_map.h"
#include "fuzz_checks.h"
#include "quarantine/quarantine_report.h"
#include "report/day_rows.h"
#include "scanlog/day_seek.h"
#include "scanlog/log_input.h"
#include "scanlog/log_scan.h"
#include "summary/summary_text.h"

namespace {

using namespace scanreport;
using fuzz_checks::require;

constexpr DateStamp Day = 20100312;

struct DayOutcome {
  bool has_data = false;
  std::string report_txt;
  RankedList clients, viruses, files, summary;
  bool second_colour = false;
};

void open_source(const std::string& path, const ReadPlan& plan, LogSource& source) {
  std::string unreadable;
  require(open_log(path, plan, 0, source, unreadable), "the log opens");
}

// Line by line, as the seek and the rows read it.
DayOutcome report_line_by_line(const std::string& path, const std::string& dir) {
  DayOutcome outcome;
  LogSource source;
  open_source(path, ReadPlan{1, 1 << 16, 1}, source);
  LogCursor log(source);
  LineBuffer held;
  outcome.has_data = seek_day(log, held, Day) == Day;
  TallyMap clients, viruses, files, summary;
  seed_summary(summary);
  OutputFile out;
  require(out.open(dir + "/report.txt"), "report.txt opens");
  RowColour colour;
  if (outcome.has_data) write_day_rows(clients, viruses, files, summary, log, out, Day, held, colour);
  OutputFile* all[] = {&out};
  require(publish_together(all) == nullptr, "report.txt is written");
  outcome.report_txt = fuzz_checks::read_whole(dir + "/report.txt");
  outcome.clients = tally_in_key_order(clients);
  outcome.viruses = tally_in_key_order(viruses);
  outcome.files = tally_in_key_order(files);
  outcome.summary = tally_in_key_order(summary);
  outcome.second_colour = colour.second;
  return outcome;
}

// As the report reads it.
DayOutcome report_scanned(const std::string& path, const std::string& dir, const ReadPlan& plan) {
  DayOutcome outcome;
  LogSource source;
  open_source(path, plan, source);
  OutputFile out;
  require(out.open(dir + "/report.txt"), "report.txt opens");
  DayRows rows(Day, out, false);
  const ScanOutcome scan = scan_log(source, Day, Day, &rows);
  require(!scan.failed, "the log reads");
  outcome.has_data = scan.has_data;
  OutputFile* all[] = {&out};
  require(publish_together(all) == nullptr, "report.txt is written");
  outcome.report_txt = fuzz_checks::read_whole(dir + "/report.txt");
  TallyMap clients, viruses, files, summary;
  seed_summary(summary);
  add_runs(clients, rows.counts().clients);
  add_runs(viruses, rows.counts().viruses);
  add_runs(files, rows.counts().files);
  add_categories(summary, rows.counts().categories);
  outcome.clients = tally_in_key_order(clients);
  outcome.viruses = tally_in_key_order(viruses);
  outcome.files = tally_in_key_order(files);
  outcome.summary = tally_in_key_order(summary);
  outcome.second_colour = rows.second_colour();
  return outcome;
}

// The quarantine rows as the scan gives them, or line by line: the seek,
// then each line in turn.
std::string quarantine_rows(const std::string& path, const std::string& dir, const ReadPlan& plan, bool scanned) {
  LogSource source;
  open_source(path, plan, source);
  OutputFile out;
  require(out.open(dir + "/quarantine.htm"), "quarantine.htm opens");
  QuarantineRows rows(Day, out);
  if (scanned) {
    require(!scan_log(source, Day, Day, &rows).failed, "the log reads");
  } else {
    LogCursor log(source);
    LineBuffer held;
    if (seek_day(log, held, Day) == Day) {
      if (row_date(held.data()) == Day) rows.take_line(held.data());
      DayEnd end(Day);
      LogLine line;
      while (log.next(line)) {
        const DayEnd::Step step = end.take(span_of(line), line.overlong ? 0 : row_date(line.text));
        if (step == DayEnd::Step::Ended) break;
        if (step == DayEnd::Step::OfTheDay) rows.take_line(line.text);
      }
    }
    rows.flush();
  }
  OutputFile* all[] = {&out};
  require(publish_together(all) == nullptr, "quarantine.htm is written");
  return fuzz_checks::read_whole(dir + "/quarantine.htm");
}

bool span_has_data(const std::string& path, const ReadPlan& plan, bool scanned) {
  LogSource source;
  open_source(path, plan, source);
  if (scanned) {
    const ScanOutcome scan = scan_log(source, Day - 1, Day + 1, nullptr);
    require(!scan.failed, "the log reads");
    return scan.has_data;
  }
  LogCursor log(source);
  DaySeek seek(Day - 1, Day + 1);
  LogLine line;
  while (log.next(line) && seek.take(span_of(line), line.overlong ? 0 : line_date(line.text)) == DaySeek::Step::Continue) {
  }
  return seek.has_data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string one_by_one = fuzz_checks::make_temp_dir();
  static const std::string in_chunks = fuzz_checks::make_temp_dir();
  static const int log = ::memfd_create("scan.log", 0);
  if (size < 2) return 0;
  // The first two bytes choose the chunks' size and the threads; the rest is the log.
  const ReadPlan plan{2 + data[1] % 3u, 1 + data[0] % 200u, 2 + data[1] % 5u};
  data += 2;
  size -= 2;
  if (::ftruncate(log, 0) != 0 || ::pwrite(log, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(log);

  const DayOutcome expected = report_line_by_line(path, one_by_one);
  const DayOutcome scanned = report_scanned(path, in_chunks, plan);
  require(scanned.has_data == expected.has_data, "the same day is found");
  require(scanned.report_txt == expected.report_txt, "report.txt is the same", scanned.report_txt);
  require(scanned.clients == expected.clients, "the same clients");
  require(scanned.viruses == expected.viruses, "the same viruses");
  require(scanned.files == expected.files, "the same files");
  require(scanned.summary == expected.summary, "the same outcome counts");
  require(scanned.second_colour == expected.second_colour, "the same colour follows");

  const ReadPlan one{1, 1 << 16, 1};
  require(quarantine_rows(path, in_chunks, plan, true) == quarantine_rows(path, one_by_one, one, false),
          "quarantine.htm is the same");
  require(span_has_data(path, plan, true) == span_has_data(path, one, false), "a span decides alike");
  return 0;
}
