#include "report/count_section.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/sorted_counts.h"
#include "common/worker_threads.h"
#include "summary/summary_json.h"
#include "summary/summary_text.h"

namespace scanreport {
namespace {

// Below this many keys in all, a range would cost more to hand over than
// it saves.
constexpr std::size_t FewestKeysToSplit = std::size_t{1} << 14;
// Ranges per thread, so that a range of many keys does not hold up the rest.
constexpr std::size_t RangesPerThread = 4;
// Keys taken from each run to choose where ranges begin.
constexpr std::size_t SamplesPerRun = 16;

// The keys at which ranges after the first begin, in increasing order, each
// once: keys taken evenly from every run, then evenly from all of those.
std::vector<std::string_view> range_starts(const std::vector<SortedCounts>& runs, std::size_t ranges) {
  std::vector<std::string_view> samples;
  for (const SortedCounts& run : runs) {
    for (std::size_t s = 1; s < SamplesPerRun; ++s) samples.push_back(run.key(s * run.size() / SamplesPerRun));
  }
  std::sort(samples.begin(), samples.end());
  std::vector<std::string_view> starts;
  for (std::size_t r = 1; r < ranges; ++r) {
    const std::string_view key = samples[r * samples.size() / ranges];
    if (starts.empty() || starts.back() < key) starts.push_back(key);
  }
  return starts;
}

// The first entry of a run whose key is not below `key`.
std::size_t first_not_below(const SortedCounts& run, std::string_view key) {
  std::size_t low = 0, high = run.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (run.key(middle) < key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// What merging one range gave: its entry lines, their entries of
// summary.json when it is made, and their top ten.
struct MergedRange {
  std::string lines;
  std::string json;
  TopTen top;
};

void merge_range(const std::vector<SortedCounts>& runs, std::string_view from, std::string_view to, bool last,
                 bool with_json, MergedRange& into) {
  std::vector<RunSource> sources;
  sources.reserve(runs.size());
  for (const SortedCounts& run : runs) {
    const std::size_t begin = from.empty() ? 0 : first_not_below(run, from);
    const std::size_t end = last ? run.size() : first_not_below(run, to);
    sources.emplace_back(run, begin, end);
  }
  std::vector<KeySource*> pointers;
  for (RunSource& source : sources) pointers.push_back(&source);
  KeyMerge merge(std::move(pointers));
  into.lines.clear();
  into.json.clear();
  into.top = TopTen{};
  std::string_view key;
  std::int32_t count = 0;
  while (merge.next(key, count)) {
    append_entry_line(into.lines, key, count);
    if (with_json) append_json_entry(into.json, key, count);
    into.top.add(key, count);
  }
}

void write_in_ranges(OutputFile& out, SummaryJsonBehind* json, const std::vector<SortedCounts>& runs, TopTen& top,
                     WorkerPool& workers) {
  // As many as read the log: a day's runs are in memory, and more threads
  // wait for it.
  const unsigned threads = std::min(workers.threads(), default_thread_count());
  const std::vector<std::string_view> starts = range_starts(runs, threads * RangesPerThread);
  const std::size_t ranges = starts.size() + 1;
  std::vector<MergedRange> slots(2 * threads);
  workers.run_pipeline(
      slots.size(),
      [&](std::size_t range, std::size_t slot) {
        if (range >= ranges) return false;
        const std::string_view from = range == 0 ? std::string_view{} : starts[range - 1];
        const std::string_view to = range + 1 < ranges ? starts[range] : std::string_view{};
        merge_range(runs, from, to, range + 1 == ranges, json != nullptr, slots[slot]);
        return true;
      },
      [&](std::size_t, std::size_t slot) {
        if (json != nullptr) {
          out.write_unseen(slots[slot].lines);
          json->take_entries(slots[slot].json);
        } else {
          out.write(slots[slot].lines);
        }
        top.append(slots[slot].top);
        return true;
      },
      EveryPart, threads);
}

}  // namespace

void write_count_section(OutputFile& out, std::string_view title, const DayCounts& counts,
                         DayCounts::Section section, TopTen& top, WorkerPool* workers, SummaryJsonBehind* json) {
  const std::vector<SortedCounts>* held = counts.held_runs(section);
  std::size_t keys = 0;
  if (held != nullptr) {
    for (const SortedCounts& run : *held) keys += run.size();
  }
  if (workers == nullptr || workers->threads() <= 1 || held == nullptr || keys < FewestKeysToSplit) {
    write_section(out, title, *counts.merged(section), &top);
    return;
  }
  write_header_line(out, title);
  write_in_ranges(out, json, *held, top, *workers);
}

}  // namespace scanreport
