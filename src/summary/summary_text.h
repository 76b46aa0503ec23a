#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "common/output_file.h"
#include "common/sorted_counts.h"
#include "common/tally_map.h"

namespace scanreport {

class TopTen;

// The outcome categories every summary holds, even when nothing fell into
// them, in the order they are seeded.
inline constexpr std::array<std::string_view, 8> SummaryCategories = {
    "cured", "excluded", "deleted", "quarantined", "clean", "acterror", "error", "denied"};

// The titles of the four sections, in the order the file holds them.
inline constexpr std::string_view ClientSection = "Top 10 Client";
inline constexpr std::string_view VirusSection = "Top 10 Virus";
inline constexpr std::string_view FileSection = "Top 10 File";
inline constexpr std::string_view SummarySection = "Summary";

// Inserts each category with 0 when absent; a category already counted keeps
// its count.
void seed_summary(TallyMap& summary);

// "[title]" and a line feed.
void write_header_line(OutputFile& out, std::string_view title);
// "key=count" and a line feed.
void write_entry_line(OutputFile& out, std::string_view key, std::int32_t count);
// Appends the entry line of `key` and `count` to `lines`, as
// write_entry_line writes it: a stretch of a section made apart.
void append_entry_line(std::string& lines, std::string_view key, std::int32_t count);

// "[title]", then one "key=count" line per key that `keys` gives, in the
// order given, each also offered to `top` when there is one: the one
// writer of every section.
void write_section(OutputFile& out, std::string_view title, KeySource& keys, TopTen* top = nullptr);

// The keys of a tally in key order, as a source; the tally must not change
// while it lasts.
class TallyKeys final : public KeySource {
 public:
  explicit TallyKeys(const TallyMap& tally);
  bool next(std::string_view& key, std::int32_t& count) override;

 private:
  std::vector<std::pair<std::string_view, std::int32_t>> items_;  // views of the tally's keys, in key order
  std::size_t at_ = 0;
};

// Takes the line that starts at `start` of `buffer`, when its line feed
// lies before `end`: `line` is the text before the feed, and `start` moves
// past it. False when the buffer holds no line feed from `start` on.
inline bool take_buffered_line(const char* buffer, std::size_t& start, std::size_t end, std::string_view& line) {
  const char* begin = buffer + start;
  const void* feed = std::memchr(begin, '\n', end - start);
  if (feed == nullptr) return false;
  const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - begin);
  start += length + 1;
  line = std::string_view(begin, length);
  return true;
}

// A summary text file read line by line through a buffer that grows only
// as far as its longest line needs, so that memory does not grow with the
// file. A line longer than MaxSummaryLine bytes is passed over: the
// program writes none near that long, as its keys come from lines of at
// most 2047 bytes. One thread reads a file.
class SummaryLines {
 public:
  static constexpr std::size_t MaxSummaryLine = std::size_t{1} << 20;

  // Reads from `fd`, which it owns.
  explicit SummaryLines(Fd fd);
  // Reads a file's content given whole.
  explicit SummaryLines(std::string_view text);
  SummaryLines(const SummaryLines&) = delete;
  SummaryLines& operator=(const SummaryLines&) = delete;

  // The next line without its line feed, valid until the next call; a last
  // line without one counts too. False at the end, or when reading failed.
  bool next(std::string_view& line);
  bool failed() const { return failed_; }
  // Where the line after the last one given begins, counted from where
  // reading began.
  std::uint64_t next_offset() const { return read_total_ - (end_ - start_); }

  // Whether read_at can read this file anywhere: a regular file, or a
  // content given whole. Asked before any read_at.
  bool can_read_at();
  // Reads up to `size` bytes at `offset`, counted as next_offset counts,
  // without moving where next reads; any thread may call it while no
  // thread calls next. Gives the bytes read, or -1 when reading failed.
  long read_at(std::uint64_t offset, char* out, std::size_t size) const;
  // Where the file ends, counted as next_offset counts, or 0 when that
  // cannot be told; for a file that read_at can read.
  std::uint64_t end_offset() const;
  // Makes next read on from `offset`, counted as next_offset counts, in a
  // file that read_at can read.
  void skip_to(std::uint64_t offset);

 private:
  bool fill();
  long read_more(char* out, std::size_t size);

  Fd fd_;
  std::string text_;
  std::size_t text_read_ = 0;
  std::uint64_t read_total_ = 0;  // bytes taken from the file so far
  std::uint64_t base_ = 0;        // the file offset at which reading began
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

// An entry line's key and amount: the key is the text before the last "=",
// so a key may itself hold "="; the amount is read from the text after it
// as atoi reads a number, clamped to the signed 32-bit range. False for a
// line without "=".
bool split_entry_line(std::string_view line, std::string_view& key, std::int32_t& amount);

// The tally a section header line selects among the four, by the
// character at index 8 ("C", "V" or "F") and then the one at index 1 ("S"),
// a later test winning; 0 to 3 in the order clients, viruses, files,
// summary, or -1 when it selects none.
int section_of_header(std::string_view line);

// Adds every entry of one summary text file into the tally its section
// header selected. Entries before any selecting header are skipped, and so
// are lines without "=" that are no header. False when reading the file
// failed part-way; what was read before stays added.
bool read_summary_text(TallyMap& clients, TallyMap& viruses, TallyMap& files, TallyMap& summary,
                       SummaryLines& file);

}  // namespace scanreport
