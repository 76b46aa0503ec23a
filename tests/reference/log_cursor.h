#pragma once

#include <cstddef>
#include <vector>

#include "scanlog/log_source.h"

namespace scanreport {

// Reads a started source line by line on the calling thread, a chunk at a
// time: the reading that every other is compared with.
class LogCursor {
 public:
  explicit LogCursor(LogSource& source) : source_(source) {}

  // The next line, valid until the next call; false at the end of the log
  // or when reading failed.
  bool next(LogLine& line);
  bool failed() const { return failed_; }

 private:
  bool load_chunk();

  LogSource& source_;
  LogChunk chunk_;
  std::size_t index_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::vector<LogLine> lines_;
  std::size_t line_ = 0;
};

}  // namespace scanreport
