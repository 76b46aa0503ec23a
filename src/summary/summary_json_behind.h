#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"
#include "common/output_file.h"
#include "common/worker_threads.h"
#include "summary/summary_json.h"

namespace scanreport {

// summary.json made on a thread of its own from the bytes of summary.txt
// as they are written, so that the text's writer pays only for a copy of
// them. Where no thread can be started, the JSON is made on the writer's
// thread as the bytes come. Made on the writer's thread always, the bench's
// last day and its span of thirty days took 5 to 11% longer (the median
// of the ratios of runs by turns, 11 and 21 runs, 15 processors).
//
// The writer's thread calls start, then gives bytes through take (as the
// text file's sink), then end or abandon.
class SummaryJsonBehind : public ByteSink {
 public:
  SummaryJsonBehind() = default;
  ~SummaryJsonBehind() override { abandon(); }
  SummaryJsonBehind(const SummaryJsonBehind&) = delete;
  SummaryJsonBehind& operator=(const SummaryJsonBehind&) = delete;

  // Begins writing into `json`, open, which must outlive the writes.
  void start(OutputFile& json, const SummaryJsonHeading& heading);
  void take(std::string_view bytes) override;
  // Entries of the list being written, made with append_json_entry from
  // lines the text file wrote without giving them here; in order with the
  // bytes taken.
  void take_entries(std::string_view json);
  // Waits until the JSON is written whole from every byte taken.
  void end();
  // Stops without finishing the JSON, whose file the caller discards.
  void abandon();

 private:
  struct Piece {
    std::string bytes;
    bool entries = false;  // made entries, not the text's bytes
  };
  void queue(std::string_view bytes, bool entries) EXCLUDES(mutex_);
  void run();
  std::optional<Piece> next_piece() EXCLUDES(mutex_);
  void stop_thread(bool abandon) EXCLUDES(mutex_);

  static constexpr std::size_t InFlight = 4;
  std::unique_ptr<SummaryJsonStream> stream_;  // the thread's while it runs
  Mutex mutex_;
  CondVar room_;           // for the writer: fewer pieces wait
  CondVar pieces_or_end_;  // for the thread
  std::deque<Piece> pieces_ GUARDED_BY(mutex_);
  std::vector<std::string> spare_ GUARDED_BY(mutex_);
  bool ending_ GUARDED_BY(mutex_) = false;
  bool abandoned_ GUARDED_BY(mutex_) = false;
  bool behind_ = false;  // the thread runs; the writer's
  WorkerThread thread_;
};

}  // namespace scanreport
