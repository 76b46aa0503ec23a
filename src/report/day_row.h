#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/byte_buffer.h"
#include "common/count_spill.h"
#include "common/sorted_counts.h"
#include "common/tally_map.h"
#include "report/row_batch.h"
#include "scanlog/day_lines.h"
#include "scanlog/scan_record.h"

// The table rows of a day's report.txt, and what each row counts.

namespace scanreport {

// A DayRowBatch is filled on one thread, often a worker, then absorbed by
// the thread that writes the day's rows; DayCounts is that thread's.

// Rows counted per outcome category, the eight of the summary tally and a
// last one for rows of none, added to the summary tally once the rows end.
using CategoryCounts = std::array<std::int64_t, 9>;

// True when a line of `kind` with these fields becomes a row: some results
// need more fields than every row needs.
bool makes_row(DayLine kind, const ScanFields& fields);

// The rows of a stretch of a day's lines and what they count: their files,
// clients and viruses, and their outcome categories.
//
// Rows are added from parsed lines, whose texts the batch copies, so a
// line may go as soon as its row is added.
struct DayRowBatch {
  RowBatch rows;
  CategoryCounts categories{};
  SortedCounts files;
  SortedCounts clients;
  SortedCounts viruses;

  // The row's cells and what it counts, from the fields of `line`.
  void add_row(const ScanFields& fields, std::string_view line);
  // Counts the keys of the rows added since the last count.
  void count();
  void clear();

 private:
  // Where a key lies in the key text.
  struct Span {
    std::size_t offset;
    std::size_t length;
  };
  Span keep_key(std::string_view key);
  void count_spans(std::vector<Span>& spans, SortedCounts& into);

  ByteBuffer key_text_;
  std::vector<Span> file_keys_;
  std::vector<std::string_view> keys_;
  // Clients and viruses are few: they are counted where they come, then
  // put in order.
  TallyMap client_counts_;
  TallyMap virus_counts_;
};

// How much memory the counted runs of a run's days may hold, all days
// together, before the day that goes past it spills its runs to a file.
// Days are counted on one thread and may be ended on another, which gives
// their part back.
struct CountBudget {
  // Holds a day of 100,000 distinct paths, the bench's real-shaped day,
  // without a spill.
  static constexpr std::size_t DefaultLimit = std::size_t{16} << 20;
  std::size_t limit = DefaultLimit;
  std::atomic<std::size_t> held{0};
  // How many runs of a section a day spills as they are, each to be
  // merged once when the day ends, before it merges the runs it spills.
  // Days that share a budget spill nearly every run as it comes, on the
  // thread that writes the rows; a day alone spills on that thread while
  // the workers read on, and its ending merge is better short.
  std::size_t runs_spilled_as_they_are = 0;
};

// What the rows of a day count, a run of keys per stretch of lines,
// merged in key order once the rows end. Past its budget, the runs held
// are spilled to a file beside the day's temporaries (merged into one,
// unless the budget says to keep them as they are), from which the merge
// reads them back, so that memory stays bounded however many distinct
// keys a day has.
struct DayCounts {
  enum Section : std::size_t { Clients, Viruses, Files };

  DayCounts() = default;
  DayCounts(DayCounts&&) = default;
  DayCounts& operator=(DayCounts&& other);
  ~DayCounts();

  std::vector<SortedCounts> files;
  std::vector<SortedCounts> clients;
  std::vector<SortedCounts> viruses;
  CategoryCounts categories{};

  // From now on, runs spill into a file made in the directory `dir_fd`
  // once `budget` is spent; the budget must outlive the counts.
  void spill_into(int dir_fd, CountBudget& budget);
  // Takes the counted runs of a batch, which is left with none.
  void absorb(DayRowBatch& batch);
  // Every key of a section, spilled or held, merged in key order; valid
  // while the counts are.
  std::unique_ptr<KeySource> merged(Section section) const;
  // The runs of a section when none was spilled, or null.
  const std::vector<SortedCounts>* held_runs(Section section) const { return spilled_ ? nullptr : &runs_of(section); }
  // True once a spill could not be written: the counts are not whole.
  bool spill_failed() const { return spill_ != nullptr && spill_->failed(); }

 private:
  std::vector<SortedCounts>& runs_of(Section section);
  const std::vector<SortedCounts>& runs_of(Section section) const;
  void spill();
  void release_budget();

  CountBudget* budget_ = nullptr;
  std::size_t held_ = 0;  // of the budget, by this day's runs
  bool spilled_ = false;
  std::unique_ptr<CountSpill> spill_;
  std::array<std::size_t, 3> spilled_runs_{};  // per section, in the file
};

// Adds the rows counted per category into the summary tally.
void add_categories(TallyMap& summary, const CategoryCounts& counts);

}  // namespace scanreport
