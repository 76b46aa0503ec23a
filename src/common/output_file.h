#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace scanreport {

// A report file that is written beside its target, into a temporary file
// created exclusively in the same directory, and renamed over the target only
// once it has been written whole. The web server never sees a half-written
// page, a failed run leaves the previous file as it was, and a symbolic link
// planted at the target's name is replaced rather than followed. Bytes go
// to the temporary with write(), through a buffer, so it never holds more
// than was written.
//
// One thread writes a file; its calls go open, then writes, then finish
// and publish, or discard. A file that is never published removes its
// temporary when destroyed.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary beside `path`. Gives false, creating nothing, when
  // the directory is missing or not writable, or the target is a directory.
  bool open(std::string path);

  bool is_open() const { return fd_ >= 0; }
  // True once a write error happened; the file will not be published.
  bool failed() const { return failed_; }
  const std::string& path() const { return path_; }

  void write(std::string_view text);
  void write(char c);
  void write_number(std::int64_t number);

  // The most that reserve can give.
  static constexpr std::size_t BufferSize = std::size_t{1} << 18;
  // Room for `size` bytes, at most BufferSize, to write straight into the
  // buffer; commit keeps what was written there, up to `end`. A file that
  // is not open or has failed drops it, as write does.
  char* reserve(std::size_t size);
  void commit(const char* end);

  // Flushes and closes the temporary; false when anything went wrong.
  bool finish();
  // Renames the finished temporary over the target.
  bool publish();
  // Removes the temporary; the target stays as it was.
  void discard();

 private:
  void flush_buffer();

  std::string path_;
  std::string temp_path_;
  int fd_ = -1;
  bool failed_ = false;
  bool finished_ = false;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// Publishes a report's files together: each is finished, and only when every
// one of them was written whole are they renamed into place. Otherwise none
// is replaced and every temporary is removed. Gives the file that failed, or
// nullptr when all were published.
const OutputFile* publish_together(std::span<OutputFile* const> files);

}  // namespace scanreport
