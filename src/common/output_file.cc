#include "common/output_file.h"

#include "common/descriptor_io.h"
#include "common/publication_record.h"
#include "common/web_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

namespace scanreport {

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() { discard(); }

namespace {

// A new page is 0644 and root's, whatever the umask; a page that replaces
// another keeps its mode, less write for group and others (and the set-id
// bits), and its owner and group: an administrator who gave the pages to
// the web server's group keeps that choice.
bool give_mode(int fd, const struct stat* replaced) {
  if (replaced == nullptr) return ::fchmod(fd, 0644) == 0;
  // The mode first, while the file is still root's: changing it afterwards
  // would need more than the right to give it away.
  if (::fchmod(fd, replaced->st_mode & 0755) != 0) return false;
  return ::fchown(fd, replaced->st_uid, replaced->st_gid) == 0;
}

}  // namespace

bool OutputFile::open(const Directory& dir, std::string name) {
  discard();
  // Only a target that is missing is known to be no directory.
  struct stat target;
  const bool exists = ::fstatat(dir.fd(), name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && S_ISDIR(target.st_mode)) return false;
  // A link planted at the name is replaced as if nothing were there.
  const struct stat* replaced = exists && S_ISREG(target.st_mode) ? &target : nullptr;
  const std::string stem = "." + name + TemporaryMark + std::to_string(::getpid()) + "-";
  // The process id keeps runs apart; the attempt number, two files of one
  // run that are open for the same target at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + std::to_string(attempt);
    Fd fd(::openat(dir.fd(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.is_open() && !give_mode(fd.get(), replaced)) {
      fd.reset();
      ::unlinkat(dir.fd(), candidate.c_str(), 0);
      return false;
    }
    if (fd.is_open()) {
      fd_ = std::move(fd);
      dir_ = &dir;
      path_ = dir.path() + "/" + name;
      name_ = std::move(name);
      temp_name_ = std::move(candidate);
      failed_ = false;
      finished_ = false;
      used_ = 0;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool OutputFile::open(std::string path) {
  const std::size_t slash = path.rfind('/');
  auto dir = std::make_unique<Directory>();
  if (dir->open(slash == std::string::npos ? "." : path.substr(0, slash)) != Reached::Yes) return false;
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!open(*dir, name)) return false;
  own_dir_ = std::move(dir);
  path_ = std::move(path);
  return true;
}

void OutputFile::flush_buffer() {
  if (used_ > 0 && !failed_) {
    if (sink_ != nullptr) sink_->take(std::string_view(buffer_.get(), used_));
    if (!write_all(fd_.get(), buffer_.get(), used_)) failed_ = true;
  }
  used_ = 0;
}

void OutputFile::write_unseen(std::string_view text) {
  flush_buffer();
  if (!fd_.is_open() || failed_) return;
  if (!write_all(fd_.get(), text.data(), text.size())) failed_ = true;
}

void OutputFile::write(std::string_view text) {
  if (!fd_.is_open() || failed_) return;
  if (text.size() > BufferSize - used_) {
    flush_buffer();
    if (text.size() >= BufferSize) {
      if (sink_ != nullptr && !failed_) sink_->take(text);
      if (!failed_ && !write_all(fd_.get(), text.data(), text.size())) failed_ = true;
      return;
    }
  }
  std::memcpy(make_room(text.size()), text.data(), text.size());
  used_ += text.size();
}

// The buffer starts small and grows to BufferSize as the file does, so that
// the many small files of a run of many days take little memory while open.
char* OutputFile::make_room(std::size_t size) {
  if (size > capacity_ - used_ && capacity_ < BufferSize) {
    constexpr std::size_t FirstBuffer = std::size_t{4} << 10;
    const std::size_t wanted = std::min(BufferSize, std::max({FirstBuffer, 2 * capacity_, used_ + size}));
    auto larger = std::make_unique_for_overwrite<char[]>(wanted);
    if (used_ > 0) std::memcpy(larger.get(), buffer_.get(), used_);
    buffer_ = std::move(larger);
    capacity_ = wanted;
  }
  if (size > capacity_ - used_) flush_buffer();
  return buffer_.get() + used_;
}

char* OutputFile::reserve(std::size_t size) { return make_room(size); }

void OutputFile::commit(const char* end) {
  if (!fd_.is_open() || failed_) return;
  used_ = static_cast<std::size_t>(end - buffer_.get());
}

void OutputFile::write(char c) {
  if (!fd_.is_open() || failed_) return;
  *make_room(1) = c;
  ++used_;
}

void OutputFile::write_number(std::int64_t number) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

bool OutputFile::finish() {
  if (finished_) return !failed_;
  if (!fd_.is_open()) return false;
  flush_buffer();
  if (!failed_ && ::fsync(fd_.get()) != 0) failed_ = true;
  if (!fd_.close()) failed_ = true;
  finished_ = true;
  buffer_.reset();
  capacity_ = 0;
  return !failed_;
}

bool OutputFile::publish() {
  OutputFile* self[] = {this};
  return publish_together(self) == nullptr;
}

void OutputFile::discard() {
  fd_.reset();
  if (!temp_name_.empty() && dir_ != nullptr) {
    ::unlinkat(dir_->fd(), temp_name_.c_str(), 0);
    temp_name_.clear();
  }
  finished_ = false;
  used_ = 0;
}

namespace {

// Keeps the earlier target aside under a hidden name, as a second link to
// it: false when it cannot be, such as a target that may not be linked.
bool keep_earlier(int dir, const std::string& name, std::string& kept) {
  kept = "." + name + KeptMark + std::to_string(::getpid());
  if (::unlinkat(dir, kept.c_str(), 0) != 0 && errno != ENOENT) {
    kept.clear();
    return false;
  }
  if (::linkat(dir, name.c_str(), dir, kept.c_str(), 0) == 0) return true;
  const bool no_target = errno == ENOENT;
  kept.clear();
  return no_target;
}

}  // namespace

// The steps, each of which may fail or be the last of a killed run: the
// temporaries synced; the earlier files kept aside; with more than one
// file, the record written and synced; the renames; the directory synced;
// the record removed and the directory synced; the kept files removed.
// Up to the record's removal a failure rolls the set back, here or, from
// the record, in the next run that takes the lock. One file needs no
// record: its rename is the set's.
const OutputFile* publish_together(std::span<OutputFile* const> files) {
  const auto discard_all = [&] {
    for (OutputFile* file : files) file->discard();
  };
  for (OutputFile* file : files) {
    if (!file->finish() || file->dir_ == nullptr) {
      discard_all();
      return file;
    }
  }
  if (files.empty()) return nullptr;
  const int dir = files.front()->dir_->fd();
  std::vector<PublishedFile> set;
  for (OutputFile* file : files) set.push_back(PublishedFile{file->name_, file->temp_name_, {}});
  const auto forget_kept = [&] {
    for (PublishedFile& file : set) {
      if (!file.kept.empty()) ::unlinkat(dir, file.kept.c_str(), 0);
      file.kept.clear();
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!keep_earlier(dir, set[i].target, set[i].kept)) {
      forget_kept();
      discard_all();
      return files[i];
    }
  }
  const bool recorded = files.size() > 1;
  if (recorded && !write_publication_record(dir, set)) {
    forget_kept();
    discard_all();
    return files.front();
  }
  // Whatever failed, the set goes back to the earlier files; a roll-back
  // that fails too leaves the record for the next run.
  const auto roll_back = [&](OutputFile* failed) {
    roll_back_publication(dir, set, recorded);
    for (OutputFile* file : files) {
      file->temp_name_.clear();
      file->finished_ = false;
    }
    failed->failed_ = true;
    return failed;
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::renameat(dir, set[i].temporary.c_str(), dir, set[i].target.c_str()) != 0) return roll_back(files[i]);
  }
  if (!files.front()->dir_->sync()) return roll_back(files.front());
  bool synced = true;
  if (recorded && !remove_publication_record(dir, synced)) return roll_back(files.front());
  for (OutputFile* file : files) {
    file->temp_name_.clear();
    file->finished_ = false;
  }
  // A record whose removal is not known to be durable may come back after
  // a power cut, and then needs the kept files: they stay, as leftovers
  // that the next run removes.
  if (synced) forget_kept();
  return nullptr;
}

}  // namespace scanreport
