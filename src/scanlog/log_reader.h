#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/line_buffer.h"

namespace scanreport {

enum class LineStatus {
  Line,      // a line of at most MaxLineLength bytes
  Overlong,  // a longer line, consumed up to its line feed; it carries nothing
  End,       // no further line: the end of the log, or a read error
};

// Reads the scan log line by line through one large buffer, allocating
// nothing per line. The seek and both row loops read through it.
class LogReader {
 public:
  LogReader() = default;
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // False when the log cannot be opened for reading.
  bool open(const std::string& path);

  // The next line without its line feed; `line` stays valid until the next
  // call. A last line without a line feed is a line like any other.
  LineStatus next(std::string_view& line);

  // True when reading stopped at a read error rather than at the end.
  bool failed() const { return failed_; }

 private:
  bool fill();
  LineStatus skip_rest_of_line();

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

// Copies a line into a LineBuffer as a zero-terminated text; a NUL byte in
// the line ends the text there, as it ends any zero-terminated text.
void copy_line(std::string_view line, LineBuffer& buffer);

}  // namespace scanreport
