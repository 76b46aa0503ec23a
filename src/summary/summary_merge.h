#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/output_file.h"
#include "common/tally_map.h"
#include "common/worker_threads.h"
#include "summary/ranking.h"
#include "summary/summary_text.h"

namespace scanreport {

// Runs on the calling thread, but for the File section of a merge given
// workers.

// What adding up summary text files gives beside the summary text file
// itself: the top of each list for the page, and the outcome counts.
struct SummaryTotals {
  TopTen clients;
  TopTen viruses;
  TopTen files;
  TallyMap summary;  // seeded before the first file is added
};

enum class MergeResult {
  Merged,      // every section written
  NotInOrder,  // a file is not as the program writes them: add them up another way
  ReadFailed,  // a file could not be read to its end
};

// Adds up summary text files, in the order given, into `out`'s four
// sections and `totals`, without holding their keys in memory: the files
// are read at once, section by section, each section merged in key order
// by one KeyMerge, a key's amounts added in file order.
// That holds for files as the program writes them: the four sections in
// order, each at most once, no entry before the first, and keys in
// strictly increasing order; any other file makes the merge give up
// (NotInOrder), and `out` and `totals` must then be made afresh. Gives the
// index of a file that failed to read in `failed`.
//
// With `outcomes`, each file's entries of its Summary section are kept
// there too, a list per file in file order.
//
// With `workers` of more than one thread, and every file one that can be
// read anywhere (a regular file), the File section is cut into key ranges
// at keys sampled from the files, each range merged on a worker from its
// own stretch of each file, found by binary search, and written in turn:
// the bytes are those of one merge. Where the section ends is taken from
// the Summary section near the end of each file, so that only the ranges
// read the section's lines. Each range checks that every key it
// reads lies within it, so a file whose keys do not increase is still
// noticed; a File section line that is empty or longer than 4000 bytes
// makes it give up too.
using FileOutcomes = std::vector<std::pair<std::string, std::int32_t>>;
MergeResult merge_summary_files(const std::vector<SummaryLines*>& files, OutputFile& out, SummaryTotals& totals,
                                std::size_t& failed, std::vector<FileOutcomes>* outcomes = nullptr,
                                WorkerPool* workers = nullptr);

// Opening a summary text file gave it, found none to read, or was refused.
enum class SummaryFile { Open, Absent, Refused };

// Adds up summary text files of any shape, as reading each into the four
// tallies in turn would, then writes `out`'s sections and `totals` from the
// tallies. `open_file(i, file)` opens the i-th file into `file`, one at a
// time. Gives false, with the file in `failed`, when one is refused or
// fails to read part-way.
//
// With `outcomes`, what each file that was opened added to each of the
// summary's seeded categories is kept there, a list per file (empty for a
// file that was absent).
bool add_up_summary_files(std::size_t count,
                          const std::function<SummaryFile(std::size_t, std::unique_ptr<SummaryLines>&)>& open_file,
                          OutputFile& out, SummaryTotals& totals, std::size_t& failed,
                          std::vector<FileOutcomes>* outcomes = nullptr);

}  // namespace scanreport
