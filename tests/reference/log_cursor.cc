/*
 * Turns chunks of the log into single lines: next hands out those stored from the current chunk
 * and loads another when they run out.
 */
#include "reference/log_cursor.h"

namespace scanreport {

bool LogCursor::load_chunk() {
  for (;;) {
    const ChunkRead read = source_.read_chunk(index_++, chunk_);
    if (read != ChunkRead::Chunk) {
      ended_ = true;
      failed_ = read == ChunkRead::Failed;
      return false;
    }
    lines_.clear();
    line_ = 0;
    for_each_line(chunk_, [&](const LogLine& line) {
      lines_.push_back(line);
      return true;
    });
    // A chunk that yields no line is passed over, so next has one to return.
    if (!lines_.empty()) return true;
  }
}

bool LogCursor::next(LogLine& line) {
  if (ended_) return false;
  if (line_ == lines_.size() && !load_chunk()) return false;
  line = lines_[line_++];
  return true;
}

}  // namespace scanreport
