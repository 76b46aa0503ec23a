#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "dates/date_stamp.h"
#include "scanlog/log_source.h"

namespace scanreport {

// What a row maker made ahead of a chunk's lines. The scan keeps one with
// each chunk in flight and hands it back with that chunk's lines; a sink
// knows the type its maker makes.
struct MadeAhead {
  virtual ~MadeAhead() = default;
};

// Makes, on the worker threads, what a sink makes of a chunk whose every
// line with a row date has one day: rows made there make the last day of
// the real-shaped log 2 to 3 times as fast as on one thread. Its calls may
// run on several threads at once, each with a MadeAhead of its own.
class RowMaker {
 public:
  virtual ~RowMaker() = default;
  // Room for what one chunk makes.
  virtual std::unique_ptr<MadeAhead> room() const = 0;
  // Makes, into `made`, what the lines of `day` of the chunk make.
  virtual void make(const LogChunk& chunk, DateStamp day, MadeAhead& made) const = 0;
};

// What a scan gives a day once its seek found it: the day begins, its lines
// come, a chunk's at a time, in log order, and its reading finishes. Every
// call is on the scan's calling thread. A call that gives false stops the
// scan.
class DaySink {
 public:
  virtual ~DaySink() = default;

  // The seek of `day` found its first line: its rows begin.
  virtual bool begin(DateStamp day) {
    (void)day;
    return true;
  }
  // The next lines of `day`, valid for the call. The day's first line is
  // the line its seek stopped at, as the seek leaves it.
  virtual void lines(DateStamp day, std::span<const std::string_view> lines) = 0;
  // The next lines of `day`, a chunk's, as the scan's row maker made them
  // ahead.
  virtual void lines(DateStamp day, MadeAhead& made) = 0;
  // The reading of `day` is over: the log ended, or, without data, it held
  // no line of the day.
  virtual bool finish(DateStamp day, bool has_data) {
    (void)day;
    (void)has_data;
    return true;
  }
};

// The sink of one day's rows and the maker of their batches, as a one-day
// report writes them. `Rows` gives `Batch`, `take_line`, `flush`,
// `take(Batch&)`, and a static `make(chunk, day, Batch&)` that uses nothing
// else.
template <typename Rows>
class OneDayRows final : public DaySink, public RowMaker {
 public:
  explicit OneDayRows(Rows& rows) : rows_(rows) {}

  std::unique_ptr<MadeAhead> room() const override { return std::make_unique<Made>(); }
  void make(const LogChunk& chunk, DateStamp day, MadeAhead& made) const override {
    Rows::make(chunk, day, static_cast<Made&>(made).batch);
  }
  void lines(DateStamp, std::span<const std::string_view> lines) override {
    for (const std::string_view line : lines) rows_.take_line(line);
    rows_.flush();
  }
  void lines(DateStamp, MadeAhead& made) override { rows_.take(static_cast<Made&>(made).batch); }

 private:
  struct Made final : MadeAhead {
    typename Rows::Batch batch;
  };
  Rows& rows_;
};

struct ScanOutcome {
  bool failed = false;    // the log could not be read to where the scan ended
  bool stopped = false;   // the sink stopped the scan
  bool has_data = false;  // scan_log: a line dated from `first` to `last` was found
};

// Seeks the first line of the days from `first` to `last`, as DaySeek does;
// when it finds one, the report has data, and `sink` (when given, for one
// day) takes the lines of its day from there to the end of the log. The
// log is read in chunks on the threads of its plan; a chunk that the seek
// passes over whole is passed in one step, one whose every dated line is
// of the day is made ahead by `maker` (when given) and handed whole, and
// any other goes line by line, so that the outcome is exactly that of
// taking every line in turn.
ScanOutcome scan_log(LogSource& log, DateStamp first, DateStamp last, DaySink* sink, const RowMaker* maker = nullptr);

// Reads the rows of many days in one pass, each exactly as scan_log reads
// that day alone. `days` go in date order, no day twice. Every day read
// finishes, unless the log failed or the sink stopped the scan first.
ScanOutcome scan_days(LogSource& log, std::span<const DateStamp> days, DaySink& sink, const RowMaker* maker = nullptr);

}  // namespace scanreport
