#include "scanlog/day_seek.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "scanlog/scan_record.h"

namespace scanreport {
namespace {

constexpr std::size_t DateLength = 10;

bool is_date_char(char c) { return (c >= '0' && c <= '9') || c == '-'; }

// The date text of a well-formed line, found without copying: a first field
// closed by ",,", then ten date characters closed by ",,". Empty when the
// line needs the general reading.
std::string_view quick_date_text(std::string_view line) {
  std::size_t p = 0;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  const std::size_t separator = line.find(",,", p);
  if (separator == std::string_view::npos) return {};
  const std::size_t start = separator + 2;
  if (line.size() < start + DateLength + 2) return {};
  if (line[start + DateLength] != ',' || line[start + DateLength + 1] != ',') return {};
  for (std::size_t i = start; i < start + DateLength; ++i) {
    if (!is_date_char(line[i])) return {};
  }
  // A NUL before the date would end the line there.
  if (std::memchr(line.data(), '\0', separator) != nullptr) return {};
  return line.substr(start, DateLength);
}

// The general reading, on a zero-terminated copy cut as the seek cuts it.
DateStamp general_line_date(std::string_view line) {
  LineBuffer copy;
  copy_line(line, copy);
  const char* first = trim_blanks(copy.data());
  const FieldSpan skipped = next_field(first);
  const FieldSpan date = next_field(skipped.next);
  return parse_log_date(std::string_view(skipped.next, date.length));
}

// The start of a well-formed line up to the ",," after its date, when it
// fits in 16 bytes. The quick reading looks at nothing past it, so a line
// that starts with the same bytes has the same date: lines of one day share
// it, and the seek compares it in place of reading each date again.
class DatePrefix {
 public:
  static constexpr std::size_t Width = 16;

  bool valid() const { return valid_; }
  const LinePrefix& pattern() const { return pattern_; }
  DateStamp stamp() const { return stamp_; }

  bool matches(std::string_view line) const {
    return valid_ && line.size() >= Width && pattern_.matches(line.data());
  }

  void remember(std::string_view start, DateStamp stamp) {
    valid_ = start.size() <= Width;
    if (!valid_) return;
    char text[Width] = {};
    unsigned char mask[Width] = {};
    std::memcpy(text, start.data(), start.size());
    std::memset(mask, 0xFF, start.size());
    std::memcpy(pattern_.bytes, text, Width);
    std::memcpy(pattern_.mask, mask, Width);
    stamp_ = stamp;
  }

 private:
  LinePrefix pattern_;
  bool valid_ = false;
  DateStamp stamp_ = 0;
};

// The date of a line the prefix did not match; a well-formed line becomes
// the prefix.
DateStamp read_line_date(std::string_view line, DatePrefix& prefix) {
  const std::string_view quick = quick_date_text(line);
  if (quick.empty()) return general_line_date(line);
  const DateStamp stamp = parse_log_date(quick);
  const auto through_separator = static_cast<std::size_t>(quick.data() - line.data()) + DateLength + 2;
  prefix.remember(line.substr(0, through_separator), stamp);
  return stamp;
}

// What a worker found in one chunk: the first line dated on or after the
// day, or the found date after the chunk's last line.
struct SeekSlot {
  bool hit = false;
  std::uint64_t hit_end = 0;  // past the found line and its line feed
  LineBuffer line;
  bool examined = false;      // the chunk holds a line
  DateStamp found = 0;
};

struct ChunkSeek {
  bool ran = false;
  bool examined = false;
  bool failed = false;
  bool hit = false;
  DateStamp found = 0;
};

void seek_in_chunk(const LogChunk& chunk, DateStamp day, SeekSlot& slot) {
  slot.hit = false;
  slot.examined = false;
  DatePrefix prefix;
  for_each_chunk_line(chunk, [&](std::string_view line, std::uint64_t offset, bool overlong) {
    slot.examined = true;
    if (overlong) {
      slot.found = 0;
      return true;
    }
    slot.found = prefix.matches(line) ? prefix.stamp() : read_line_date(line, prefix);
    if (slot.found < day) return true;
    slot.hit = true;
    slot.hit_end = offset + line.size() + 1;
    copy_line(line, slot.line);
    return false;
  });
}

// The seek over a region by worker threads: its chunks are searched at
// once, and the earliest line found wins.
ChunkSeek seek_in_chunks(const LogRegion& region, const ChunkPlan& plan, DateStamp day, LineBuffer& held,
                         std::uint64_t& hit_end) {
  ChunkSeek seek;
  std::vector<SeekSlot> slots(plan.in_flight);
  seek.ran = run_over_region(
      region, plan, [&](unsigned, const LogChunk& chunk, std::size_t slot) { seek_in_chunk(chunk, day, slots[slot]); },
      [&](std::size_t index, bool cut) {
        const SeekSlot& slot = slots[index];
        if (cut) {
          seek.failed = true;
          return false;
        }
        if (slot.examined) {
          seek.examined = true;
          seek.found = slot.found;
        }
        if (!slot.hit) return true;
        seek.hit = true;
        held = slot.line;
        hit_end = slot.hit_end;
        return false;
      });
  return seek;
}

}  // namespace

DateStamp line_date(std::string_view line) {
  const std::string_view quick = quick_date_text(line);
  return quick.empty() ? general_line_date(line) : parse_log_date(quick);
}

DateStamp seek_day(LogReader& log, LineBuffer& held, DateStamp day) {
  DateStamp found = 0;
  DatePrefix prefix;
  std::string_view line;
  // The first lines are read one by one, for a day found early; the rest
  // of a long log is searched by worker threads.
  std::size_t lines = 0;
  bool chunks_tried = false;
  for (;;) {
    if (!chunks_tried && lines >= log.chunk_plan().seek_lines_first) {
      chunks_tried = true;
      const LogRegion region = log.ahead_in_chunks(log.chunk_plan().seek_chunk);
      std::uint64_t hit_end = 0;
      const ChunkSeek seek = region.chunk_count() > 1 ? seek_in_chunks(region, log.chunk_plan(), day, held, hit_end)
                                                      : ChunkSeek{};
      if (seek.ran) {
        if (seek.examined) found = seek.found;
        if (seek.failed) {
          log.fail();
          held[0] = '\0';
          return found;
        }
        if (seek.hit) {
          trim_blanks(held.data());
          log.restart_at(hit_end);
          return found;
        }
        log.restart_at(region.end);
      }
    }
    // Runs of lines of a day before the wanted one are passed over in bulk.
    if (prefix.valid() && prefix.stamp() < day) {
      const std::size_t passed = log.skip_lines(prefix.pattern());
      if (passed > 0) found = prefix.stamp();
      lines += passed;
    }
    const LineStatus status = log.next(line);
    if (status == LineStatus::End) break;
    ++lines;
    if (status == LineStatus::Overlong) {
      found = 0;
      continue;
    }
    found = prefix.matches(line) ? prefix.stamp() : read_line_date(line, prefix);
    if (found >= day) {
      copy_line(line, held);
      trim_blanks(held.data());
      return found;
    }
  }
  held[0] = '\0';
  return found;
}

}  // namespace scanreport
