#include "scanlog/log_scan.h"

#include <string>
#include <vector>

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
  bool rows_made = false;
};

// Where a scan stands, as it takes lines one after another.
class ScanState {
 public:
  ScanState(DateStamp first, DateStamp last, RowSink* rows)
      : seek_(first, last), end_(rows != nullptr ? rows->day() : first), rows_(rows) {}

  bool done() const { return phase_ == Phase::Done; }
  bool in_rows() const { return phase_ == Phase::Rows; }
  bool has_data() const { return seek_.has_data(); }

  // Handles a chunk in one step when it can be: passed over by the seek, or
  // taken whole by the rows (their rows then made ahead, when it has any).
  // `rows_made` tells whether they were.
  bool take_chunk(const ChunkDates& dates, bool rows_made, std::size_t slot) {
    if (phase_ == Phase::Seeking && seek_.passes_over(dates)) {
      seek_.pass(dates);
      if (rows_made) rows_->drop_rows(slot);
      return true;
    }
    if (phase_ != Phase::Rows || !end_.takes_whole(dates)) return false;
    const bool of_the_day = dates.has_row_dated && dates.uniform && dates.date == end_.day();
    if (of_the_day && !rows_made) return false;
    end_.take_whole(dates);
    if (of_the_day) rows_->take_rows(slot); else if (rows_made) rows_->drop_rows(slot);
    return true;
  }

  // Takes the next line; false once the scan is done.
  bool take(const LogLine& line) {
    const LineSpan span = span_of(line);
    if (phase_ == Phase::Seeking) {
      const DaySeek::Step step = seek_.take(span, line.overlong ? 0 : dates_.of(line.text).seek);
      if (step == DaySeek::Step::Continue) return true;
      if (step == DaySeek::Step::NoData || rows_ == nullptr) {
        phase_ = Phase::Done;
        return false;
      }
      // The rows start with the line the seek stopped at, as the seek leaves it.
      phase_ = Phase::Rows;
      held_.assign(without_trailing_blanks(line_text(line.text)));
      return take_row_line(span, held_, row_date(held_));
    }
    if (phase_ == Phase::Rows) return take_row_line(span, line.text, line.overlong ? 0 : dates_.of(line.text).row);
    return false;
  }

 private:
  enum class Phase { Seeking, Rows, Done };

  bool take_row_line(const LineSpan& span, std::string_view text, DateStamp date) {
    const DayEnd::Step step = end_.take(span, date);
    if (step == DayEnd::Step::Ended) {
      phase_ = Phase::Done;
      return false;
    }
    if (step == DayEnd::Step::OfTheDay) rows_->take_line(text);
    return true;
  }

  Phase phase_ = Phase::Seeking;
  DaySeek seek_;
  DayEnd end_;
  RowSink* rows_;
  LineDates dates_;
  std::string held_;
};

void take_lines(const LogChunk& chunk, ScanState& state, RowSink* rows) {
  for_each_line(chunk, [&](const LogLine& line) { return state.take(line); });
  if (rows != nullptr && (state.in_rows() || state.done())) rows->flush();
}

}  // namespace

ScanOutcome scan_log(LogSource& log, DateStamp first, DateStamp last, RowSink* rows) {
  const ReadPlan& plan = log.plan();
  const std::size_t slots_count = plan.threads > 1 ? plan.in_flight : 1;
  std::vector<Slot> slots(slots_count);
  if (rows != nullptr) rows->use_slots(slots_count);
  ScanState state(first, last, rows);
  ScanOutcome outcome;
  run_pipeline(
      plan.threads, slots_count,
      [&](std::size_t index, std::size_t s) {
        Slot& slot = slots[s];
        slot.read = log.read_chunk(index, slot.chunk);
        if (slot.read == ChunkRead::End) return false;
        slot.rows_made = false;
        if (slot.read != ChunkRead::Chunk) return true;
        slot.dates = chunk_dates(slot.chunk);
        if (rows != nullptr && slot.dates.dated && slot.dates.uniform && slot.dates.date == rows->day()) {
          rows->make_rows(slot.chunk, s);
          slot.rows_made = true;
        }
        return true;
      },
      [&](std::size_t, std::size_t s) {
        Slot& slot = slots[s];
        if (slot.read == ChunkRead::Failed) {
          outcome.failed = true;
          return false;
        }
        if (state.take_chunk(slot.dates, slot.rows_made, s)) return !state.done();
        if (slot.rows_made) rows->drop_rows(s);
        take_lines(slot.chunk, state, rows);
        return !state.done();
      });
  outcome.has_data = state.has_data();
  return outcome;
}

}  // namespace scanreport
