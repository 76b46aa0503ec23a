// A scan of the log on worker threads over chunks of a few bytes gives
// exactly what reading line by line gives: report.txt, every tally and the
// colour that follows for a day's rows, quarantine.htm's rows, and a
// span's decision whether it has data. A scan of three days in one pass,
// over the log cut in two parts, reads each day as a scan of that day
// alone reads it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/tally_map.h"
#include "fuzz_checks.h"
#include "quarantine/quarantine_report.h"
#include "report/day_rows.h"
#include "reference/line_by_line.h"
#include "reference/tallies.h"
#include "scanlog/day_seek.h"
#include "scanlog/log_input.h"
#include "scanlog/log_scan.h"
#include "summary/summary_text.h"

namespace {

using namespace scanreport;
using fuzz_checks::require;

constexpr DateStamp Day = 20100312;
// One thread reading in chunks far larger than a fuzzed log: the reading
// that every chunked scan must match.
constexpr ReadPlan LineByLine{1, 1 << 16, 1};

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
  open_source(path, LineByLine, source);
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
  OneDayRows<DayRows> sink(rows);
  const ScanOutcome scan = scan_log(source, Day, Day, &sink, &sink);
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
    OneDayRows<QuarantineRows> sink(rows);
    require(!scan_log(source, Day, Day, &sink, &sink).failed, "the log reads");
  } else {
    LogCursor log(source);
    LineBuffer held;
    if (seek_day(log, held, Day) == Day) {
      if (row_date(held.data()) == Day) rows.take_line(held.data());
      LogLine line;
      while (log.next(line)) {
        if (!line.overlong && row_date(line.text) == Day) rows.take_line(line.text);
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
  LogLine line;
  while (log.next(line)) {
    const DateStamp date = line.overlong ? 0 : line_date(line.text);
    if (date >= Day - 1 && date <= Day + 1) return true;
  }
  return false;
}

// The lines each day's rows took, whichever way they came, and whether the
// day had data.
class DayLines final : public DaySink, public RowMaker {
 public:
  std::map<DateStamp, std::string> lines_of;
  std::map<DateStamp, int> ends;  // 1 without data, 2 with

  std::unique_ptr<MadeAhead> room() const override { return std::make_unique<Made>(); }
  void make(const LogChunk& chunk, DateStamp day, MadeAhead& made) const override {
    std::string& lines = static_cast<Made&>(made).lines;
    lines.clear();
    for_each_line(chunk, [&](const LogLine& line) {
      if (!line.overlong && row_date(line.text) == day) lines += std::string(line_text(line.text)) + "\n";
      return true;
    });
  }
  void lines(DateStamp day, std::span<const std::string_view> lines) override {
    for (const std::string_view line : lines) lines_of[day] += std::string(line_text(line)) + "\n";
  }
  void lines(DateStamp day, MadeAhead& made) override { lines_of[day] += static_cast<Made&>(made).lines; }
  bool finish(DateStamp day, bool has_data) override {
    ends[day] = has_data ? 2 : 1;
    return true;
  }

 private:
  struct Made final : MadeAhead {
    std::string lines;
  };
};

// A source of both parts.
void open_parts(const std::vector<int>& parts, const ReadPlan& plan, LogSource& source) {
  for (std::size_t p = 0; p < parts.size(); ++p) {
    source.add_file(Fd(::dup(parts[p])), static_cast<std::uint64_t>(::lseek(parts[p], 0, SEEK_END)));
  }
  source.start(plan);
}

void check_days_in_one_pass(const std::uint8_t* data, std::size_t size, std::size_t cut, const ReadPlan& plan) {
  static const std::vector<int> parts = {::memfd_create("older", 0), ::memfd_create("newer", 0)};
  cut = std::min(cut, size);
  for (std::size_t p = 0; p < 2; ++p) {
    const std::size_t from = p == 0 ? 0 : cut;
    const std::size_t length = p == 0 ? cut : size - cut;
    if (::ftruncate(parts[p], 0) != 0 || ::pwrite(parts[p], data + from, length, 0) != static_cast<ssize_t>(length)) {
      std::abort();
    }
  }
  const DateStamp days[] = {Day - 1, Day, Day + 1};
  LogSource source;
  open_parts(parts, plan, source);
  DayLines together;
  const ScanOutcome outcome = scan_days(source, days, together, &together);
  require(!outcome.failed && !outcome.stopped, "the parts read");
  for (const DateStamp day : days) {
    LogSource alone_source;
    open_parts(parts, LineByLine, alone_source);
    DayLines alone;
    require(!scan_log(alone_source, day, day, &alone, &alone).failed, "the parts read alone");
    require(together.lines_of[day] == alone.lines_of[day], "a day's lines are those of a scan of it alone", together.lines_of[day]);
    require(together.ends[day] == alone.ends[day], "a day ends alike");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string one_by_one = fuzz_checks::make_temp_dir();
  static const std::string in_chunks = fuzz_checks::make_temp_dir();
  static const int log = ::memfd_create("scan.log", 0);
  if (size < 2) return 0;
  // The first two bytes choose the chunks' size and the threads; the rest is the log.
  const ReadPlan plan{2 + data[1] % 3u, 1 + data[0] % 200u, 2 + data[1] % 5u};
  const unsigned cut_eighths = data[1] >> 5;  // where the log is cut in two parts
  data += 2;
  size -= 2;
  if (fuzz_checks::read_decompressed(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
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

  require(quarantine_rows(path, in_chunks, plan, true) == quarantine_rows(path, one_by_one, LineByLine, false),
          "quarantine.htm is the same");
  require(span_has_data(path, plan, true) == span_has_data(path, LineByLine, false), "a span decides alike");
  check_days_in_one_pass(data, size, size * cut_eighths / 7u, plan);
  return 0;
}
