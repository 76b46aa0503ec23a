#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "dates/date_stamp.h"
#include "scanlog/log_source.h"

namespace scanreport {

// What a scan does with the lines of its days once their seeks found them. The scan calls make_rows on worker
// threads, each for a slot of its own, and the rest on the calling thread,
// in log order; take_rows once make_rows of that slot returned. A call
// that gives false stops the scan.
class RowSink {
 public:
  virtual ~RowSink() = default;

  // Prepares `slots` slots for rows made ahead.
  virtual void use_slots(std::size_t slots) = 0;
  // Makes the rows of `day` from a chunk whose every line with a row date
  // has that day.
  virtual void make_rows(const LogChunk& chunk, DateStamp day, std::size_t slot) = 0;
  // The seek of `day` found its first line: its rows begin.
  virtual bool begin_day(DateStamp day) {
    (void)day;
    return true;
  }
  // Takes the next line of `day` (the line the seek stopped at first).
  virtual void take_line(DateStamp day, std::string_view line) = 0;
  // The lines of `day` taken so far have all been given: their rows can be
  // written.
  virtual void flush(DateStamp day) = 0;
  // Writes the rows of `day` made in a slot, as taking the chunk's lines
  // would.
  virtual void take_rows(DateStamp day, std::size_t slot) = 0;
  // The reading of `day` is over: the log ended, or, without data, it held
  // no line of the day.
  virtual bool end_day(DateStamp day, bool has_data) {
    (void)day;
    (void)has_data;
    return true;
  }
};

// The rows of one day, made ahead into slots of their own, as a one-day
// report writes them. `Rows` gives `Batch`, `take_line`, `flush`,
// `take(Batch&)`, and a static `make(chunk, day, Batch&)` that uses nothing
// else.
template <typename Rows>
class OneDayRows final : public RowSink {
 public:
  explicit OneDayRows(Rows& rows) : rows_(rows) {}

  void use_slots(std::size_t slots) override { made_.resize(slots); }
  void make_rows(const LogChunk& chunk, DateStamp day, std::size_t slot) override {
    Rows::make(chunk, day, made_[slot]);
  }
  void take_line(DateStamp, std::string_view line) override { rows_.take_line(line); }
  void flush(DateStamp) override { rows_.flush(); }
  void take_rows(DateStamp, std::size_t slot) override { rows_.take(made_[slot]); }

 private:
  Rows& rows_;
  std::vector<typename Rows::Batch> made_;
};

struct ScanOutcome {
  bool failed = false;    // the log could not be read to where the scan ended
  bool stopped = false;   // the sink stopped the scan
  bool has_data = false;  // scan_log: a line dated from `first` to `last` was found
};

// Seeks the first line of the days from `first` to `last`, as DaySeek does;
// when it finds one, the report has data, and `rows` (when given, for one
// day) takes the lines of its day from there to the end of the log. The log is read in chunks on the threads of its
// plan; a chunk that the seek passes over whole, or that the rows take
// whole, is handled in one step, and any other line by line, so that the
// outcome is exactly that of taking every line in turn.
ScanOutcome scan_log(LogSource& log, DateStamp first, DateStamp last, RowSink* rows);

// Reads the rows of many days in one pass, each exactly as scan_log reads
// that day alone. `days` go in date order, no day twice. Every day read
// ends with end_day, unless the log failed or the sink stopped the scan
// first.
ScanOutcome scan_days(LogSource& log, std::span<const DateStamp> days, RowSink& rows);

}  // namespace scanreport
