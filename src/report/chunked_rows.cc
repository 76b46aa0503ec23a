#include "report/chunked_rows.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "scanlog/day_lines.h"
#include "scanlog/log_chunks.h"

namespace scanreport {
namespace {

// Rows written into memory, a chunk's worth, before they go to the file.
// The buffer is kept from chunk to chunk and grows only when a chunk's rows
// need more: allocating and freeing as they come would stall every thread.
struct RowBytes {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t used = 0;

  char* reserve(std::size_t size) {
    if (capacity - used < size) grow(used + size);
    return bytes.get() + used;
  }
  void commit(const char* end) { used = static_cast<std::size_t>(end - bytes.get()); }
  void grow(std::size_t needed) {
    const std::size_t wanted = std::max(2 * capacity, needed);
    std::unique_ptr<char[]> larger(new char[wanted]);
    if (used > 0) std::memcpy(larger.get(), bytes.get(), used);
    bytes = std::move(larger);
    capacity = wanted;
  }
};

// Sums over chunks in order, such as the first row number of each chunk or
// where its rows go in the file: a chunk's is known once every earlier
// chunk has given its amount, and whether the day ended in it.
class ChunkPrefixSums {
 public:
  static constexpr std::int64_t AfterTheDay = -1;

  ChunkPrefixSums(std::size_t chunks, std::int64_t first)
      : amounts_(chunks, Unknown), ends_(chunks, 0), starts_(chunks, AfterTheDay), next_start_(first) {}

  // Records the chunk's amount and whether the day ends in it, and gives
  // the sum before the chunk once known: AfterTheDay when the day ended in
  // an earlier chunk.
  std::int64_t add_and_wait(std::size_t chunk, std::int64_t amount, bool ends_day) {
    std::unique_lock lock(mutex_);
    amounts_[chunk] = amount;
    ends_[chunk] = ends_day;
    bool more_known = false;
    for (; known_ < amounts_.size() && amounts_[known_] != Unknown; ++known_, more_known = true) {
      if (ended_) continue;
      starts_[known_] = next_start_;
      next_start_ += amounts_[known_];
      ended_ = ends_[known_] != 0;
    }
    if (more_known) known_changed_.notify_all();
    known_changed_.wait(lock, [&] { return known_ > chunk; });
    return starts_[chunk];
  }

 private:
  static constexpr std::int64_t Unknown = -1;
  std::mutex mutex_;
  std::condition_variable known_changed_;
  std::vector<std::int64_t> amounts_;
  std::vector<char> ends_;
  std::vector<std::int64_t> starts_;
  std::size_t known_ = 0;  // chunks whose sum is known
  std::int64_t next_start_;
  bool ended_ = false;
};

// The tallies of the whole day, which workers add their chunks' counts to
// while the file is being written: a part of the tallies at a time, each
// part under a lock of its own, so that workers seldom wait for each other.
struct SharedTallies {
  std::mutex part_mutex[TallyMap::MostParts];
  std::mutex categories_mutex;
  TallyMap& clients;
  TallyMap& viruses;
  TallyMap& files;
  CategoryCounts& categories;
};

// What one worker thread keeps across its chunks: its place in a line, and
// the counts of its current chunk.
struct RowWorker {
  // A chunk's tallies have the parts of the day's, to be added part by part.
  RowWorker(DateStamp day, unsigned index, const SharedTallies& day_tallies)
      : index(index),
        classifier(day),
        clients(day_tallies.clients.part_bits()),
        viruses(day_tallies.viruses.part_bits()),
        files(day_tallies.files.part_bits()) {}
  unsigned index;
  HeldLine line;
  ScanFields fields;
  DayClassifier classifier;
  TallyMap clients;
  TallyMap viruses;
  TallyMap files;
  TallyBatch batches[3];
  // The current chunk's rows: each row's cells after its number, which
  // only the rows of earlier chunks settle, and room to put the rows
  // together where the file cannot be written in place. Kept from chunk to
  // chunk, so that memory is taken once.
  std::vector<std::uint32_t> cell_bytes;  // per row
  RowBytes cells;
  RowBytes rows;
};

void clear_chunk_counts(RowWorker& worker) {
  worker.clients.clear();
  worker.viruses.clear();
  worker.files.clear();
}

// Adds a chunk's counts to the day's, reading them out first so that the
// day's tallies are held for as short a time as may be. Each worker starts
// at a part of its own.
void add_chunk_counts(SharedTallies& day, RowWorker& worker, const CategoryCounts& categories) {
  prepare_batch(worker.clients, worker.batches[0]);
  prepare_batch(worker.viruses, worker.batches[1]);
  prepare_batch(worker.files, worker.batches[2]);
  TallyMap* const into[] = {&day.clients, &day.viruses, &day.files};
  for (std::size_t step = 0; step < TallyMap::MostParts; ++step) {
    const std::size_t part = (worker.index + step) % TallyMap::MostParts;
    std::lock_guard lock(day.part_mutex[part]);
    for (std::size_t t = 0; t < 3; ++t) {
      if (part < into[t]->parts.size()) add_batch_part(*into[t], worker.batches[t], part);
    }
  }
  {
    std::lock_guard lock(day.categories_mutex);
    for (std::size_t c = 0; c < categories.size(); ++c) day.categories[c] += categories[c];
  }
  clear_chunk_counts(worker);
}

// What the consumer learns of a chunk's rows.
struct RowSlot {
  bool ends_day = false;
  bool has_line = false;
  LineBuffer last_line;  // the last line read: one of another day when it ends the rows
  bool after_the_day = false;
  std::int64_t row_count = 0;
  std::size_t size = 0;  // of the rows numbered
};

static_assert(FirstRowColour.size() == SecondRowColour.size(), "a row's length does not hang on its colour");

// The bytes of the chunk's rows once numbered from `start`.
std::size_t numbered_size(const RowWorker& worker, std::int64_t start) {
  std::size_t size = worker.cells.used;
  char opening[RowOpeningRoom];
  const auto rows = static_cast<std::int64_t>(worker.cell_bytes.size());
  for (std::int64_t number = start; number < start + rows; ++number) {
    size += static_cast<std::size_t>(put_row_opening(opening, FirstRowColour, number) - opening);
  }
  return size;
}

// Puts the rows together at `out` once their first number is known.
char* put_numbered_rows(char* out, const RowWorker& worker, const RowSequence& first, std::int64_t start) {
  const char* cells = worker.cells.bytes.get();
  std::int64_t number = start;
  for (const std::uint32_t size : worker.cell_bytes) {
    const bool second = first.second != (((number - first.number) & 1) != 0);
    out = put_row_opening(out, colour_of(second), number++);
    out = put_text(out, std::string_view(cells, size));
    cells += size;
  }
  return out;
}

// The rows go into the file in place, beside other chunks' rows.
struct ChunkOutput {
  OutputFile& file;
  std::uint64_t start;  // where the first chunk's rows go
  ChunkPrefixSums offsets;
};

// Reads the chunk's lines, writing each row's cells and counting it; then
// waits for its first row number to put the rows together, and for their
// place in the file to copy them there.
void write_chunk_rows(const LogChunk& chunk, RowWorker& worker, RowSlot& slot, ChunkPrefixSums& numbers,
                      const RowSequence& first, SharedTallies& day, ChunkOutput& output) {
  worker.cell_bytes.clear();
  worker.cells.used = 0;
  slot.ends_day = false;
  std::string_view last;
  RowTallies tallies(worker.clients, worker.viruses, worker.files);
  for_each_chunk_line(chunk, [&](std::string_view text, std::uint64_t, bool overlong) {
    if (overlong) return true;
    last = text;
    worker.line.take(text);
    parse_scan_fields(worker.fields, worker.line.text(), worker.line.separators());
    const DayLine kind = worker.classifier.classify(worker.fields);
    if (kind == DayLine::EndOfDay) {
      slot.ends_day = true;
      return false;
    }
    if (makes_row(kind, worker.fields)) {
      const std::size_t before = worker.cells.used;
      RowCells<HeldLine> row{worker.cells.reserve(row_bound(worker.fields)), worker.line};
      write_row_cells(row, worker.fields);
      worker.cells.commit(row.out);
      worker.cell_bytes.push_back(static_cast<std::uint32_t>(worker.cells.used - before));
      count_row(tallies, worker.fields);
    }
    return true;
  });
  slot.has_line = last.data() != nullptr;
  if (slot.has_line) copy_line(last, slot.last_line);
  slot.row_count = static_cast<std::int64_t>(worker.cell_bytes.size());
  tallies.files.flush();
  const std::int64_t start = numbers.add_and_wait(chunk.index, slot.row_count, slot.ends_day);
  slot.after_the_day = start == ChunkPrefixSums::AfterTheDay;
  if (slot.after_the_day) {
    clear_chunk_counts(worker);
    return;
  }
  slot.size = numbered_size(worker, start);
  const auto at = static_cast<std::uint64_t>(
      output.offsets.add_and_wait(chunk.index, static_cast<std::int64_t>(slot.size), false));
  // The consumer lets the written pages go, in large steps: a step
  // interrupts every thread.
  if (char* room = output.file.room_at(output.start + at, slot.size)) {
    put_numbered_rows(room, worker, first, start);
  } else {
    // Where the file cannot be written in place, the rows are put together
    // here first.
    char* rows = worker.rows.reserve(slot.size + RowOpeningRoom);
    put_numbered_rows(rows, worker, first, start);
    output.file.write_at(output.start + at, std::string_view(rows, slot.size));
  }
  // The counts go last: later chunks wait for none of this.
  add_chunk_counts(day, worker, tallies.categories);
}

}  // namespace

ChunkedRows write_rows_in_chunks(LogReader& log, DateStamp day, OutputFile& out, RowSequence& sequence,
                                 RowTallies& tallies, LineBuffer& held) {
  const ChunkPlan& plan = log.chunk_plan();
  const LogRegion region = log.ahead_in_chunks(plan.row_chunk);
  if (region.chunk_count() < 2) return ChunkedRows::NotRun;
  ChunkPrefixSums numbers(region.chunk_count(), sequence.number);
  // No row takes more than thirty-two times the bytes of its line.
  const std::uint64_t most = 32 * (region.end - region.begin) + (std::uint64_t{1} << 20);
  ChunkOutput output{out, out.begin_writes_at(most), ChunkPrefixSums(region.chunk_count(), 0)};
  std::uint64_t written = 0;
  std::vector<RowSlot> slots(plan.in_flight);
  const RowSequence first = sequence;
  tallies.files.flush();
  SharedTallies day_tallies{{}, {}, tallies.clients, tallies.viruses, tallies.files_map, tallies.categories};
  std::vector<std::unique_ptr<RowWorker>> workers;
  for (unsigned i = 0; i < plan.threads; ++i) workers.push_back(std::make_unique<RowWorker>(day, i, day_tallies));
  // Rows take about four times the bytes of their lines.
  for (const auto& worker : workers) worker->cells.grow(5 * plan.row_chunk);
  ChunkedRows result = ChunkedRows::RegionDone;
  const bool ran = run_over_region(
      region, plan,
      [&](unsigned worker, const LogChunk& chunk, std::size_t slot) {
        write_chunk_rows(chunk, *workers[worker], slots[slot], numbers, first, day_tallies, output);
      },
      [&](std::size_t index, bool cut) {
        const RowSlot& slot = slots[index];
        if (cut) {
          result = ChunkedRows::LogFailed;
          return false;
        }
        if (slot.after_the_day) return false;
        written += slot.size;
        out.release_before(output.start + written);
        sequence.number += slot.row_count;
        sequence.second = sequence.second != ((slot.row_count & 1) != 0);
        if (slot.has_line) held = slot.last_line;
        if (!slot.ends_day) return true;
        result = ChunkedRows::DayEnded;
        return false;
      });
  out.end_writes_at(output.start + written);
  if (!ran) return ChunkedRows::NotRun;
  if (result == ChunkedRows::LogFailed) log.fail();
  if (result == ChunkedRows::RegionDone) log.restart_at(region.end);
  return result;
}

}  // namespace scanreport
