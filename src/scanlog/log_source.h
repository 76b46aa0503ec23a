#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/worker_threads.h"
#include "scanlog/log_chunk.h"

namespace scanreport {

// How a log is read: in chunks of about `chunk_size` bytes, on up to
// `threads` threads, at most `in_flight` chunks ahead of the one taken.
// Against 128 KiB chunks, the bench's last day took 1.39x as long with
// 64 KiB, 1.03x with 256 KiB and 1.05x with 512 KiB on 15 processors, and
// 1.14x with 32 KiB on one; twice as many chunks in flight, 1.01x.
struct ReadPlan {
  unsigned threads = 1;
  std::size_t chunk_size = std::size_t{128} << 10;
  std::size_t in_flight = 1;
  // The workers of the run's pool, when more than `threads`: merging a
  // span's daily files reads little and compares much. On 15 processors
  // the bench's span of thirty days took 0.74 to 0.86 the time on every
  // processor that it took on eight (runs by turns).
  unsigned workers = 0;
};

// The program's threads, each with a couple of chunks in flight, and a
// pool of one worker per processor, up to sixteen.
ReadPlan default_read_plan();

// What reading a chunk gave.
enum class ChunkRead {
  Chunk,   // the chunk holds bytes of the log
  End,     // there is no such chunk: the log ended before it
  Failed,  // the log could not be read, or was cut shorter while read
};

// A byte stream that is read once, from its start: a pipe, a FIFO.
class StreamPart {
 public:
  virtual ~StreamPart() = default;
  // Up to `size` bytes into `out`: how many, 0 at the end, -1 on an error.
  virtual long read(char* out, std::size_t size) = 0;
};

// The scan log as a sequence of parts read one after another: plain
// regular files, read where they lie, and streams. The regular files at its
// start, up to the last line feed they held when opened, are read in chunks
// that any thread may read at once; everything after that, whatever has
// been added to the last file since, is read in order, a chunk at a time.
//
// Chunks are numbered from 0 in log order. The chunks below shared_chunks()
// may be read from several threads at once; the chunks from there on are
// read in order, each after the one before it, on one thread.
class LogSource {
 public:
  LogSource() = default;
  LogSource(const LogSource&) = delete;
  LogSource& operator=(const LogSource&) = delete;

  // Adds a regular file as the next part.
  void add_file(Fd fd, std::uint64_t size);
  // Adds a stream as the next part; `may_wait` when it reads a pipe or a
  // FIFO, whose reads can wait for a writer without end.
  void add_stream(std::unique_ptr<StreamPart> stream, bool may_wait = true);
  // Fixes the chunks, once all parts are added.
  void start(const ReadPlan& plan);

  const ReadPlan& plan() const { return plan_; }
  // The run's workers, as many as the plan's threads, from start() on: the
  // scan of the log and what the run does after it share them.
  WorkerPool& workers() { return *workers_; }
  std::size_t shared_chunks() const { return region_chunks_; }
  ChunkRead read_chunk(std::size_t index, LogChunk& chunk);


 private:
  struct Part {
    Fd fd;
    std::uint64_t size = 0;   // of a regular file when added
    std::uint64_t start = 0;  // where the part begins in the log, for regular files
    std::unique_ptr<StreamPart> stream;
    bool may_wait = false;
  };

  bool read_region(std::uint64_t from, char* out, std::size_t size) const;
  ChunkRead read_region_chunk(std::size_t index, LogChunk& chunk) const;
  ChunkRead read_next_in_order(LogChunk& chunk);
  long read_in_order(char* out, std::size_t size);
  bool whole_file_ended() const;
  void find_region_end();

  std::vector<Part> parts_;
  ReadPlan plan_;
  std::unique_ptr<WorkerPool> workers_;
  std::uint64_t region_end_ = 0;  // past the last line feed of the leading regular files
  std::size_t region_chunks_ = 0;

  // Reading in order, past the region.
  bool order_done_ = false;         // ended or failed; every later chunk is End
  std::size_t part_ = 0;            // the part being read
  std::uint64_t part_offset_ = 0;   // how far into it, for a regular file
  std::uint64_t log_offset_ = 0;    // where the next chunk starts in the log
  std::string carry_;               // the start of a line read but not yet given
  bool skipping_ = false;           // dropping the rest of an overlong line


};

}  // namespace scanreport
