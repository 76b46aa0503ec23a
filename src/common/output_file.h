#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "common/web_directory.h"

namespace scanreport {

// A report file that is written beside its target, into a temporary file
// created exclusively in the same directory, and renamed over the target only
// once it has been written whole and synced. The web server never sees a
// half-written page, a failed run leaves the previous file as it was, and a
// symbolic link planted at the target's name is replaced rather than
// followed. Bytes go to the temporary with write(), through a buffer, so it
// never holds more than was written. A page is never writable by group or
// others, and the web server can read it whatever the umask: a new page is
// 0644 and root's; one that replaces another keeps its owner, group and
// mode, less write for group and others.
//
// One thread at a time writes a file; its calls go open, then writes, then
// finish and publish (or publish_together), or discard. A file that is
// never published removes its temporary when destroyed. Its directory must
// outlive it.

// Takes a copy of the bytes a file writes, in order, each piece as it goes
// out of the file's buffer, on the thread that writes the file.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void take(std::string_view bytes) = 0;
};

class OutputFile {
 public:
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary of `name` in `dir`. Gives false, creating nothing,
  // when the directory is not writable, or the target is a directory.
  bool open(const Directory& dir, std::string name);
  // From now on, every byte that goes to the file goes to `sink` too
  // (nullptr: no more); the sink must outlive the writes.
  void copy_to(ByteSink* sink) { sink_ = sink; }
  // The same in the directory named by `path`'s text up to its last "/",
  // reached as a Directory is; for files that are not part of a report.
  bool open(std::string path);

  bool is_open() const { return fd_.is_open(); }
  // True once a write error happened; the file will not be published.
  bool failed() const { return failed_; }
  // Marks the file failed, for an error of what its content came from.
  void fail() { failed_ = true; }
  const std::string& path() const { return path_; }

  void write(std::string_view text);
  // Writes `text` to the file and not to the sink, which the caller gives
  // it in another form; whatever was written before has reached the sink.
  void write_unseen(std::string_view text);
  void write(char c);
  void write_number(std::int64_t number);

  // The most that reserve can give.
  static constexpr std::size_t BufferSize = std::size_t{1} << 18;
  // Room for `size` bytes, at most BufferSize, to write straight into the
  // buffer; commit keeps what was written there, up to `end`. A file that
  // is not open or has failed drops it, as write does.
  char* reserve(std::size_t size);
  void commit(const char* end);

  // Flushes, syncs and closes the temporary; false when anything went wrong.
  bool finish();
  // Renames the finished temporary over the target.
  bool publish();
  // Removes the temporary; the target stays as it was.
  void discard();

 private:
  friend const OutputFile* publish_together(std::span<OutputFile* const> files);
  void flush_buffer();
  char* make_room(std::size_t size);

  std::unique_ptr<Directory> own_dir_;  // for open(path)
  const Directory* dir_ = nullptr;
  std::string name_;
  std::string path_;
  std::string temp_name_;
  Fd fd_;
  bool failed_ = false;
  bool finished_ = false;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  ByteSink* sink_ = nullptr;
};

// Publishes a report's files together, all of one directory: each is
// finished, and only when every one was written whole are they renamed
// into place, the directory synced after the renames. Until the set is
// synced the earlier files are kept aside under hidden names, and a record
// of the set lies in the directory (see publication_record.h); when any
// step fails, no further file is renamed and those already replaced are
// put back, so the earlier set stays whole, and every temporary is
// removed. A run killed part-way leaves the record, from which the next
// run that takes the directory's lock rolls the set back. Gives the file
// that failed, or nullptr when all were published.
const OutputFile* publish_together(std::span<OutputFile* const> files);

}  // namespace scanreport
