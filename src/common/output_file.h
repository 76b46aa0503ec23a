#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace scanreport {

// A report file that is written beside its target, into a temporary file
// created exclusively in the same directory, and renamed over the target only
// once it has been written whole. The web server never sees a half-written
// page, a failed run leaves the previous file as it was, and a symbolic link
// planted at the target's name is replaced rather than followed.
//
// A file that is never published removes its temporary when destroyed.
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

  // Writing from several threads at once: begin_writes_at flushes and gives
  // the size written so far; write_at then puts bytes at any offset from
  // there on, up to `most` bytes further, from any thread, each range
  // written once; release_before lets the memory of what is written before
  // an offset go; end_writes_at makes writing go on at `end`, past the last
  // range. A full disk fails the file as a write would, whether the bytes
  // went through write_at or room_at.
  std::uint64_t begin_writes_at(std::uint64_t most);
  void write_at(std::uint64_t offset, std::string_view bytes);
  // Room for exactly `size` bytes at `offset` to write straight into the
  // file, from any thread; null where write_at must be used instead, or
  // once the file has failed.
  char* room_at(std::uint64_t offset, std::size_t size);
  void release_before(std::uint64_t offset);
  void end_writes_at(std::uint64_t end);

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
  std::atomic<bool> write_at_failed_{false};
  std::atomic<bool> lost_page_{false};  // a page of the mapping had no room on the disk
  // The file mapped from map_offset_ for write_at, when that can be.
  char* map_ = nullptr;
  std::size_t map_length_ = 0;
  std::uint64_t map_offset_ = 0;
  std::uint64_t released_ = 0;  // file offset below which the mapping's memory is let go
};

// Publishes a report's files together: each is finished, and only when every
// one of them was written whole are they renamed into place. Otherwise none
// is replaced and every temporary is removed. Gives the file that failed, or
// nullptr when all were published.
const OutputFile* publish_together(std::span<OutputFile* const> files);

// Writing straight into room reserved with OutputFile::reserve: each writes
// at `out` and gives the end of what it wrote.

// The text as it is.
inline char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The text as it is, copied 16 bytes at a time: it may read up to
// WideSlack - 1 bytes past the text and write as far past its end.
inline constexpr std::size_t WideSlack = 16;
inline char* put_text_wide(char* out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); i += WideSlack) std::memcpy(out + i, text.data() + i, WideSlack);
  return out + text.size();
}

}  // namespace scanreport
