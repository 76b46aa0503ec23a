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
  ScanState(DateStamp first, DateStamp last, RowSink* rows) : seek_(first, last), rows_(rows) {}

  bool done() const { return phase_ == Phase::Done; }
  bool in_rows() const { return phase_ == Phase::Rows; }
  bool has_data() const { return seek_.has_data(); }

  // True when the chunk can be handled in one step: passed over by the
  // seek, or its rows made ahead.
  bool passes_over(const ChunkDates& dates) const { return phase_ == Phase::Seeking && seek_.passes_over(dates); }
  bool takes_whole(const ChunkDates& dates) const {
    return phase_ == Phase::Rows && dates.dated && dates.uniform && dates.date == rows_->day();
  }

  // Takes the next line; false once the scan is done.
  bool take(const LogLine& line) {
    if (phase_ == Phase::Seeking) {
      if (!seek_.take(line.overlong ? 0 : dates_.of(line.text).seek)) return true;
      if (!seek_.has_data() || rows_ == nullptr) {
        phase_ = Phase::Done;
        return false;
      }
      // The rows start with the line the seek stopped at, as the seek leaves it.
      phase_ = Phase::Rows;
      held_.assign(without_trailing_blanks(line_text(line.text)));
      return take_row_line(held_);
    }
    if (phase_ == Phase::Rows && !line.overlong) return take_row_line(line.text);
    return phase_ != Phase::Done;
  }

 private:
  enum class Phase { Seeking, Rows, Done };

  bool take_row_line(std::string_view text) {
    if (rows_->take_line(text)) return true;
    phase_ = Phase::Done;
    return false;
  }

  Phase phase_ = Phase::Seeking;
  DaySeek seek_;
  RowSink* rows_;
  LineDates dates_;
  std::string held_;  // kept until the rows it holds are flushed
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
        if (state.passes_over(slot.dates)) {
          if (slot.rows_made) rows->drop_rows(s);
          return true;
        }
        if (slot.rows_made && state.takes_whole(slot.dates)) {
          rows->take_rows(s);
          return true;
        }
        if (slot.rows_made) rows->drop_rows(s);
        take_lines(slot.chunk, state, rows);
        return !state.done();
      });
  outcome.has_data = state.has_data();
  return outcome;
}

}  // namespace scanreport
