// The seek and a day's rows done by worker threads over chunks of a few
// bytes give exactly what reading line by line gives: the found date and
// line, report.txt, every tally and the colour that follows.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/output_file.h"
#include "common/tally_map.h"
#include "fuzz_checks.h"
#include "report/day_rows.h"
#include "scanlog/day_seek.h"
#include "scanlog/log_reader.h"
#include "summary/summary_text.h"

namespace {

using namespace scanreport;
using fuzz_checks::require;

constexpr DateStamp Day = 20100312;

struct DayOutcome {
  DateStamp found = 0;
  std::string held;
  std::string report_txt;
  RankedList clients, viruses, files, summary;
  bool second_colour = false;
};

DayOutcome report_day(const std::string& log_path, const std::string& dir, const ChunkPlan& plan) {
  DayOutcome outcome;
  LogReader log(LogReader::DefaultWindow, plan);
  require(log.open(log_path), "the log opens");
  LineBuffer held;
  outcome.found = seek_day(log, held, Day);
  // Tallies in parts where worker threads add into them, as a day report's are.
  const unsigned part_bits = plan.threads > 1 ? TallyMap::ThreadPartBits : 0;
  TallyMap clients(part_bits), viruses(part_bits), files(part_bits), summary;
  seed_summary(summary);
  OutputFile out;
  require(out.open(dir + "/report.txt"), "report.txt opens");
  RowColour colour;
  if (outcome.found == Day) write_day_rows(clients, viruses, files, summary, log, out, Day, held, colour);
  OutputFile* all[] = {&out};
  require(publish_together(all) == nullptr, "report.txt is written");
  outcome.held = held.data();
  outcome.report_txt = fuzz_checks::read_whole(dir + "/report.txt");
  outcome.clients = take_in_key_order(clients);
  outcome.viruses = take_in_key_order(viruses);
  outcome.files = take_in_key_order(files, 3);
  outcome.summary = take_in_key_order(summary);
  outcome.second_colour = colour.second;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string one_by_one = fuzz_checks::make_temp_dir();
  static const std::string in_chunks = fuzz_checks::make_temp_dir();
  static const int log = ::memfd_create("scan.log", 0);
  if (size < 2) return 0;
  // The first two bytes choose the chunks' sizes; the rest is the log.
  const std::size_t seek_chunk = 1 + data[0] % 200;
  const std::size_t row_chunk = 1 + data[1] % 200;
  data += 2;
  size -= 2;
  if (::ftruncate(log, 0) != 0 || ::pwrite(log, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(log);

  const DayOutcome expected = report_day(path, one_by_one, ChunkPlan{1, 1, 1, 1, 0});
  const DayOutcome chunked = report_day(path, in_chunks, ChunkPlan{3, seek_chunk, row_chunk, 2, 0});
  require(chunked.found == expected.found, "the same day is found");
  require(chunked.held == expected.held, "the same line is held", chunked.held);
  require(chunked.report_txt == expected.report_txt, "report.txt is the same", chunked.report_txt);
  require(chunked.clients == expected.clients, "the same clients");
  require(chunked.viruses == expected.viruses, "the same viruses");
  require(chunked.files == expected.files, "the same files");
  require(chunked.summary == expected.summary, "the same outcome counts");
  require(chunked.second_colour == expected.second_colour, "the same colour follows");
  return 0;
}
