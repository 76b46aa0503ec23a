#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.h"
#include "common/sorted_counts.h"

namespace scanreport {

// A spill is used by one thread; the sources it gives read the file with
// pread, each at its own place, as long as the spill lives.

/// Runs of counts kept in a file of their own, so that a day's counts take
/// no more memory than a budget however many distinct keys it has: each run
/// is written whole, in key order, as records of a key's length, its count
/// and its bytes, and read back as a source of the one merge. The file is
/// made in the directory given with no name (or named as a temporary and
/// removed at once, where the file system cannot make one without), so that
/// nothing of it outlives the run.
class CountSpill {
 public:
  explicit CountSpill(int dir_fd) : dir_fd_(dir_fd) {}
  CountSpill(const CountSpill&) = delete;
  CountSpill& operator=(const CountSpill&) = delete;

  /// Writes every key that `keys` gives as run number `run_set`; false once
  /// the file could not be made or written.
  bool write_run(std::size_t run_set, KeySource& keys);
  /// A source for each run written as number `run_set`, in the order written.
  std::vector<std::unique_ptr<KeySource>> runs(std::size_t run_set) const;
  bool failed() const { return failed_; }

 private:
  struct Extent {
    std::size_t run_set;
    std::uint64_t offset;
    std::uint64_t size;
  };
  bool open_file();
  bool flush();

  int dir_fd_;
  Fd fd_;
  bool failed_ = false;
  std::uint64_t size_ = 0;  // written to the file so far
  std::string pending_;     // written, not yet in the file
  std::vector<Extent> extents_;
};

}  // namespace scanreport
