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
  DateStamp day_of_rows_made = 0;  // the day whose rows were made ahead, 0 for none
};

// One reading of the log, as it takes lines one after another: the seek
// for its days, then, with rows, every line of its day to the end of the
// log.
class Reading {
 public:
  Reading(DateStamp first, DateStamp last, RowSink* rows) : seek_{first, last}, day_{first, first}, rows_(rows) {}

  DateStamp day() const { return day_.first; }
  bool done() const { return phase_ == Phase::Done; }
  bool has_data() const { return found_; }
  bool stopped() const { return stopped_; }

  // Handles a chunk in one step when it can be: one that holds no line the
  // reading looks for is passed over, and one whose every dated line is of
  // the day is taken whole, with its rows made ahead. `rows_made` tells
  // whether they were.
  bool take_chunk(const ChunkDates& dates, bool rows_made, std::size_t slot) {
    if (phase_ == Phase::Seeking) return seek_.passes_over(dates.seek);
    if (day_.passes_over(dates.row)) return true;
    if (!dates.row.only(day()) || !rows_made) return false;
    rows_->take_rows(day(), slot);
    return true;
  }

  // Takes the lines of a chunk one by one.
  void take_lines(const LogChunk& chunk) {
    for_each_line(chunk, [&](const LogLine& line) { return take(line); });
    if (rows_ != nullptr && has_data() && !stopped_) rows_->flush(day());
  }

 private:
  enum class Phase { Seeking, Rows, Done };

  // Takes the next line; false once the reading is done.
  bool take(const LogLine& line) {
    if (phase_ == Phase::Seeking) {
      if (!seek_.finds(line.overlong ? 0 : dates_.of(line.text).seek)) return true;
      found_ = true;
      if (rows_ == nullptr) {
        phase_ = Phase::Done;
        return false;
      }
      phase_ = Phase::Rows;
      if (!rows_->begin_day(day())) {
        stopped_ = true;
        phase_ = Phase::Done;
        return false;
      }
      // The rows start with the line the seek stopped at, as the seek leaves it.
      held_.assign(without_trailing_blanks(line_text(line.text)));
      if (row_date(held_) == day()) rows_->take_line(day(), held_);
      return true;
    }
    if (!line.overlong && dates_.of(line.text).row == day()) rows_->take_line(day(), line.text);
    return true;
  }

  DaySeek seek_;
  DaySeek day_;  // the day whose rows are taken
  RowSink* rows_;
  Phase phase_ = Phase::Seeking;
  bool found_ = false;
  bool stopped_ = false;
  LineDates dates_;
  std::string held_;
};

// Runs the readings over the log in one pass.
class Scan {
 public:
  Scan(LogSource& log, std::vector<Reading> readings, RowSink* rows)
      : log_(log), readings_(std::move(readings)), rows_(rows) {
    for (std::size_t r = 0; r < readings_.size(); ++r) active_.push_back(r);
    if (rows_ != nullptr) {
      for (const Reading& reading : readings_) row_days_.push_back(reading.day());
    }
  }

  ScanOutcome run() {
    const ReadPlan& plan = log_.plan();
    const std::size_t slots_count = plan.threads > 1 ? plan.in_flight : 1;
    slots_.resize(slots_count);
    if (rows_ != nullptr) rows_->use_slots(slots_count);
    log_.workers().run_pipeline(
        slots_count, [&](std::size_t index, std::size_t s) { return make(index, s); },
        [&](std::size_t, std::size_t s) { return take(s); }, log_.shared_chunks());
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
    slot.day_of_rows_made = 0;
    if (slot.read != ChunkRead::Chunk) return true;
    slot.dates = chunk_dates(slot.chunk);
    const DateRange& row = slot.dates.row;
    if (rows_ != nullptr && row.dated && row.low == row.high &&
        std::binary_search(row_days_.begin(), row_days_.end(), row.low)) {
      rows_->make_rows(slot.chunk, row.low, s);
      slot.day_of_rows_made = row.low;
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
      take_chunk(reading, slot, s);
      if (!reading.done()) {
        active_[kept++] = active_[a];
      } else if (!end_reading(reading)) {
        return false;
      }
    }
    active_.resize(kept);
    return !active_.empty();
  }

  void take_chunk(Reading& reading, const Slot& slot, std::size_t s) {
    if (reading.take_chunk(slot.dates, slot.day_of_rows_made == reading.day(), s)) return;
    reading.take_lines(slot.chunk);
  }

  // Ends a reading; false when that stops the scan.
  bool end_reading(const Reading& reading) {
    if (reading.stopped()) {
      outcome_.stopped = true;
      return false;
    }
    outcome_.has_data = outcome_.has_data || reading.has_data();
    if (rows_ != nullptr && !rows_->end_day(reading.day(), reading.has_data())) {
      outcome_.stopped = true;
      return false;
    }
    return true;
  }

  LogSource& log_;
  std::vector<Reading> readings_;
  RowSink* rows_;
  std::vector<std::size_t> active_;  // the readings not done, in order
  std::vector<DateStamp> row_days_;
  std::vector<Slot> slots_;
  ScanOutcome outcome_;
};

}  // namespace

ScanOutcome scan_log(LogSource& log, DateStamp first, DateStamp last, RowSink* rows) {
  std::vector<Reading> readings;
  readings.emplace_back(first, last, first == last ? rows : nullptr);
  return Scan(log, std::move(readings), first == last ? rows : nullptr).run();
}

ScanOutcome scan_days(LogSource& log, std::span<const DateStamp> days, RowSink& rows) {
  std::vector<Reading> readings;
  for (const DateStamp day : days) readings.emplace_back(day, day, &rows);
  return Scan(log, std::move(readings), &rows).run();
}

}  // namespace scanreport
