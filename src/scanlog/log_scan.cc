#include "scanlog/log_scan.h"

#include <algorithm>
#include <string>

#include "common/worker_threads.h"
#include "scanlog/day_seek.h"
#include "scanlog/line_dates.h"
#include "scanlog/scan_record.h"

namespace scanreport {
namespace {

// A chunk in the pipeline, and what was learnt of it ahead.
struct Slot {
  LogChunk chunk;
  ChunkRead read = ChunkRead::End;
  ChunkDates dates;
  std::unique_ptr<MadeAhead> made;  // what the row maker made of it, when it did
  DateStamp day_made = 0;           // the day it was made for, 0 for none
};

// One reading of the log, as it takes lines one after another: the seek
// for its days, then, with a sink, every line of its day to the end of the
// log.
class Reading {
 public:
  Reading(DateStamp first, DateStamp last, DaySink* sink) : seek_{first, last}, day_{first, first}, sink_(sink) {}

  DateStamp day() const { return day_.first; }
  bool done() const { return phase_ == Phase::Done; }
  bool has_data() const { return found_; }
  bool stopped() const { return stopped_; }

  // Handles a chunk in one step when it can be: one that holds no line the
  // reading looks for is passed over, and one whose every dated line is of
  // the day is handed whole, as `made` ahead (null when it was not).
  bool take_chunk(const ChunkDates& dates, MadeAhead* made) {
    if (phase_ == Phase::Seeking) return seek_.passes_over(dates.seek);
    if (day_.passes_over(dates.row)) return true;
    if (!dates.row.only(day()) || made == nullptr) return false;
    sink_->lines(day(), *made);
    return true;
  }

  // Takes the lines of a chunk one by one; the day's go to the sink together.
  void take_lines(const LogChunk& chunk) {
    lines_.clear();
    for_each_line(chunk, [&](const LogLine& line) { return take(line); });
    if (!lines_.empty() && !stopped_) sink_->lines(day(), lines_);
  }

 private:
  enum class Phase { Seeking, Rows, Done };

  // Takes the next line; false once the reading is done.
  bool take(const LogLine& line) {
    if (phase_ == Phase::Seeking) {
      if (!seek_.finds(line.overlong ? 0 : dates_.of(line.text).seek)) return true;
      found_ = true;
      if (sink_ == nullptr) {
        phase_ = Phase::Done;
        return false;
      }
      phase_ = Phase::Rows;
      if (!sink_->begin(day())) {
        stopped_ = true;
        phase_ = Phase::Done;
        return false;
      }
      // The rows start with the line the seek stopped at, as the seek leaves it.
      held_.assign(without_trailing_blanks(line_text(line.text)));
      if (row_date(held_) == day()) lines_.push_back(held_);
      return true;
    }
    if (!line.overlong && dates_.of(line.text).row == day()) lines_.push_back(line.text);
    return true;
  }

  DaySeek seek_;
  DaySeek day_;  // the day whose rows are taken
  DaySink* sink_;
  Phase phase_ = Phase::Seeking;
  bool found_ = false;
  bool stopped_ = false;
  LineDates dates_;
  std::string held_;
  std::vector<std::string_view> lines_;  // the day's lines of the chunk being taken
};

// Runs the readings over the log in one pass.
class Scan {
 public:
  Scan(LogSource& log, std::vector<Reading> readings, DaySink* sink, const RowMaker* maker)
      : log_(log), readings_(std::move(readings)), sink_(sink), maker_(sink != nullptr ? maker : nullptr) {
    for (std::size_t r = 0; r < readings_.size(); ++r) active_.push_back(r);
    if (maker_ != nullptr) {
      for (const Reading& reading : readings_) made_days_.push_back(reading.day());
    }
  }

  ScanOutcome run() {
    const ReadPlan& plan = log_.plan();
    const std::size_t slots_count = plan.threads > 1 ? plan.in_flight : 1;
    slots_.resize(slots_count);
    if (maker_ != nullptr) {
      for (Slot& slot : slots_) slot.made = maker_->room();
    }
    log_.workers().run_pipeline(
        slots_count, [&](std::size_t index, std::size_t s) { return make(index, s); },
        [&](std::size_t, std::size_t s) { return take(s); }, log_.shared_chunks(), plan.threads);
    if (!outcome_.failed && !outcome_.stopped) {
      // The log ended: every reading still going ends with it.
      for (const std::size_t r : active_) {
        if (!end_reading(readings_[r])) break;
      }
    }
    return outcome_;
  }

 private:
  // Reads a chunk, learns its dates, and makes its rows ahead when every
  // line with a row date has one of the days read.
  bool make(std::size_t index, std::size_t s) {
    Slot& slot = slots_[s];
    slot.read = log_.read_chunk(index, slot.chunk);
    if (slot.read == ChunkRead::End) return false;
    slot.day_made = 0;
    if (slot.read != ChunkRead::Chunk) return true;
    slot.dates = chunk_dates(slot.chunk);
    const DateRange& row = slot.dates.row;
    if (maker_ != nullptr && row.dated && row.low == row.high &&
        std::binary_search(made_days_.begin(), made_days_.end(), row.low)) {
      maker_->make(slot.chunk, row.low, *slot.made);
      slot.day_made = row.low;
    }
    return true;
  }

  bool take(std::size_t s) {
    Slot& slot = slots_[s];
    if (slot.read == ChunkRead::Failed) {
      outcome_.failed = true;
      return false;
    }
    std::size_t kept = 0;
    for (std::size_t a = 0; a < active_.size(); ++a) {
      Reading& reading = readings_[active_[a]];
      take_chunk(reading, slot);
      if (!reading.done()) {
        active_[kept++] = active_[a];
      } else if (!end_reading(reading)) {
        return false;
      }
    }
    active_.resize(kept);
    return !active_.empty();
  }

  void take_chunk(Reading& reading, const Slot& slot) {
    if (reading.take_chunk(slot.dates, slot.day_made == reading.day() ? slot.made.get() : nullptr)) return;
    reading.take_lines(slot.chunk);
  }

  // Ends a reading; false when that stops the scan.
  bool end_reading(const Reading& reading) {
    if (reading.stopped()) {
      outcome_.stopped = true;
      return false;
    }
    outcome_.has_data = outcome_.has_data || reading.has_data();
    if (sink_ != nullptr && !sink_->finish(reading.day(), reading.has_data())) {
      outcome_.stopped = true;
      return false;
    }
    return true;
  }

  LogSource& log_;
  std::vector<Reading> readings_;
  DaySink* sink_;
  const RowMaker* maker_;
  std::vector<std::size_t> active_;  // the readings not done, in order
  std::vector<DateStamp> made_days_;  // the days whose rows are made ahead
  std::vector<Slot> slots_;
  ScanOutcome outcome_;
};

}  // namespace

ScanOutcome scan_log(LogSource& log, DateStamp first, DateStamp last, DaySink* sink, const RowMaker* maker) {
  if (first != last) sink = nullptr;
  std::vector<Reading> readings;
  readings.emplace_back(first, last, sink);
  return Scan(log, std::move(readings), sink, maker).run();
}

ScanOutcome scan_days(LogSource& log, std::span<const DateStamp> days, DaySink& sink, const RowMaker* maker) {
  std::vector<Reading> readings;
  for (const DateStamp day : days) readings.emplace_back(day, day, &sink);
  return Scan(log, std::move(readings), &sink, maker).run();
}

}  // namespace scanreport
