#include "summary/summary_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "common/descriptor_io.h"
#include "common/html_escape.h"
#include "summary/ranking.h"

namespace scanreport {
namespace {

// Room for "=", the count and the line feed after a key.
constexpr std::size_t CountRoom = 16;

// White space as the C locale's isspace knows it, without depending on a locale.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a number the way atoi does, but clamps it to the signed 32-bit range
// instead of overflowing.
std::int32_t read_amount(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // One past the largest magnitude; further digits cannot bring it back in range.
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) magnitude = std::min(magnitude * 10 + (text[i] - '0'), limit);
  if (negative) return static_cast<std::int32_t>(-magnitude);
  return static_cast<std::int32_t>(std::min(magnitude, limit - 1));
}

// Where one file's entries go: the tally its last selecting header chose.
struct SectionReader {
  TallyMap* tallies[4];
  TallyMap* selected = nullptr;

  void take(std::string_view line) {
    if (line.empty()) return;
    std::string_view key;
    std::int32_t amount = 0;
    // Header lines never hold "=", so a key beginning with "[" is still an entry.
    if (!split_entry_line(line, key, amount)) {
      if (line.front() != '[') return;
      const int section = section_of_header(line);
      if (section >= 0) selected = tallies[section];
      return;
    }
    if (selected != nullptr) tally_add(*selected, key, amount);
  }
};

}  // namespace

void seed_summary(TallyMap& summary) {
  for (const std::string_view category : SummaryCategories) tally_add(summary, category, 0);
}

void write_header_line(OutputFile& out, std::string_view title) {
  out.write('[');
  out.write(title);
  out.write("]\n");
}

// "=", the count and a line feed after a key, at most CountRoom bytes.
char* put_count(char* out, std::int32_t count) {
  *out++ = '=';
  out = std::to_chars(out, out + 11, count).ptr;
  *out++ = '\n';
  return out;
}

void append_entry_line(std::string& lines, std::string_view key, std::int32_t count) {
  char number[CountRoom];
  lines.append(key);
  lines.append(number, put_count(number, count));
}

void write_entry_line(OutputFile& out, std::string_view key, std::int32_t count) {
  if (key.size() > OutputFile::BufferSize - CountRoom) {
    out.write(key);
    key.remove_prefix(key.size());
  }
  out.commit(put_count(put_text(out.reserve(key.size() + CountRoom), key), count));
}

void write_section(OutputFile& out, std::string_view title, KeySource& keys, TopTen* top) {
  write_header_line(out, title);
  std::string_view key;
  std::int32_t count = 0;
  while (keys.next(key, count)) {
    write_entry_line(out, key, count);
    if (top != nullptr) top->add(key, count);
  }
}

// Views of the keys rather than copies, so a large tally is not duplicated
// to sort it.
TallyKeys::TallyKeys(const TallyMap& tally) : items_(tally.records()) {
  std::sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

bool TallyKeys::next(std::string_view& key, std::int32_t& count) {
  if (at_ == items_.size()) return false;
  key = items_[at_].first;
  count = items_[at_++].second;
  return true;
}


namespace {

constexpr std::size_t FirstSummaryBuffer = std::size_t{1} << 16;

}  // namespace

SummaryLines::SummaryLines(Fd fd) : fd_(std::move(fd)), buffer_(new char[FirstSummaryBuffer]), capacity_(FirstSummaryBuffer) {}

SummaryLines::SummaryLines(std::string_view text)
    : text_(text), buffer_(new char[FirstSummaryBuffer]), capacity_(FirstSummaryBuffer) {}

long SummaryLines::read_more(char* out, std::size_t size) {
  if (!fd_.is_open()) {
    const std::size_t n = std::min(size, text_.size() - text_read_);
    std::memcpy(out, text_.data() + text_read_, n);
    text_read_ += n;
    return static_cast<long>(n);
  }
  return read_some(fd_.get(), out, size);
}

// Moves what is left to the front and reads more after it, with room for
// twice what is left, up to twice the longest line read whole.
bool SummaryLines::fill() {
  if (at_end_) return false;
  const std::size_t left = end_ - start_;
  if (2 * left > capacity_ && capacity_ < 2 * MaxSummaryLine) {
    const std::size_t larger = std::min(2 * capacity_, 2 * MaxSummaryLine);
    std::unique_ptr<char[]> grown(new char[larger]);
    std::memcpy(grown.get(), buffer_.get() + start_, left);
    buffer_ = std::move(grown);
    capacity_ = larger;
  } else {
    std::memmove(buffer_.get(), buffer_.get() + start_, left);
  }
  end_ = left;
  start_ = 0;
  const long n = read_more(buffer_.get() + end_, capacity_ - end_);
  if (n > 0) {
    end_ += static_cast<std::size_t>(n);
    read_total_ += static_cast<std::uint64_t>(n);
    return true;
  }
  at_end_ = true;
  failed_ = n < 0;
  return false;
}

bool SummaryLines::next(std::string_view& line) {
  bool dropping = false;  // the rest of an overlong line
  for (;;) {
    if (take_buffered_line(buffer_.get(), start_, end_, line)) {
      if (dropping || line.size() > MaxSummaryLine) {
        dropping = false;
        continue;
      }
      return true;
    }
    if (end_ - start_ > MaxSummaryLine) {
      dropping = true;
      start_ = end_;
    }
    if (fill()) continue;
    if (failed_ || start_ == end_) return false;
    // A last line without a line feed.
    const std::size_t length = end_ - start_;
    line = std::string_view(buffer_.get() + start_, length);
    start_ = end_;
    if (dropping) return false;
    return true;
  }
}

bool SummaryLines::can_read_at() {
  if (!fd_.is_open()) return true;
  struct stat status;
  if (::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
  if (at < 0 || static_cast<std::uint64_t>(at) < read_total_) return false;
  base_ = static_cast<std::uint64_t>(at) - read_total_;
  return true;
}

long SummaryLines::read_at(std::uint64_t offset, char* out, std::size_t size) const {
  if (!fd_.is_open()) {
    if (offset >= text_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(size, text_.size() - offset);
    std::memcpy(out, text_.data() + offset, n);
    return static_cast<long>(n);
  }
  for (;;) {
    const ssize_t n = ::pread(fd_.get(), out, size, static_cast<off_t>(base_ + offset));
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

std::uint64_t SummaryLines::end_offset() const {
  if (!fd_.is_open()) return text_.size();
  struct stat status;
  if (::fstat(fd_.get(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) < base_) return 0;
  return static_cast<std::uint64_t>(status.st_size) - base_;
}

void SummaryLines::skip_to(std::uint64_t offset) {
  if (failed_) return;
  start_ = end_ = 0;
  read_total_ = offset;
  at_end_ = false;
  if (!fd_.is_open()) {
    text_read_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text_.size()));
  } else if (::lseek(fd_.get(), static_cast<off_t>(base_ + offset), SEEK_SET) < 0) {
    at_end_ = true;
    failed_ = true;
  }
}

bool split_entry_line(std::string_view line, std::string_view& key, std::int32_t& amount) {
  const std::size_t equals = line.rfind('=');
  if (equals == std::string_view::npos) return false;
  key = line.substr(0, equals);
  amount = read_amount(line.substr(equals + 1));
  return true;
}

int section_of_header(std::string_view line) {
  int selected = -1;
  if (line.size() > 8) {
    switch (line[8]) {
      case 'C': selected = 0; break;
      case 'V': selected = 1; break;
      case 'F': selected = 2; break;
      default: break;
    }
  }
  if (line.size() > 1 && line[1] == 'S') selected = 3;
  return selected;
}

bool read_summary_text(TallyMap& clients, TallyMap& viruses, TallyMap& files, TallyMap& summary,
                       SummaryLines& file) {
  SectionReader reader{{&clients, &viruses, &files, &summary}};
  std::string_view line;
  while (file.next(line)) reader.take(line);
  return !file.failed();
}

}  // namespace scanreport
