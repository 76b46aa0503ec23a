/*
 * Hands copies of the writer's pieces to a second thread through a short queue under a mutex, and
 * that thread feeds them to the JSON stream in order. The stream has one user at a time: the
 * second thread until stop_thread has joined it, then the writer's again. Where no thread started,
 * the writer's thread feeds the stream directly.
 */
#include "summary/summary_json_behind.h"

namespace scanreport {

void SummaryJsonBehind::start(OutputFile& json, const SummaryJsonHeading& heading) {
  stream_ = std::make_unique<SummaryJsonStream>(json, heading);
  {
    // Flags left from an earlier run would make the new thread stop at once, so they are cleared
    // before it starts.
    MutexLock lock(mutex_);
    ending_ = false;
    abandoned_ = false;
  }
  behind_ = thread_.start([this] { run(); });
}

void SummaryJsonBehind::take(std::string_view bytes) {
  if (!stream_) return;
  if (!behind_) return stream_->feed(bytes);
  queue(bytes, false);
}

void SummaryJsonBehind::take_entries(std::string_view json) {
  if (!stream_) return;
  if (!behind_) return stream_->add_entries(json);
  queue(json, true);
}

void SummaryJsonBehind::queue(std::string_view bytes, bool entries) {
  {
    MutexLock lock(mutex_);
    while (pieces_.size() >= InFlight) room_.wait(mutex_);
    Piece piece;
    if (!spare_.empty()) {
      piece.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    piece.bytes.assign(bytes);
    piece.entries = entries;
    pieces_.push_back(std::move(piece));
  }
  pieces_or_end_.signal();
}

std::optional<SummaryJsonBehind::Piece> SummaryJsonBehind::next_piece() {
  std::optional<Piece> piece;
  {
    MutexLock lock(mutex_);
    while (pieces_.empty() && !ending_) pieces_or_end_.wait(mutex_);
    // Pieces still queued at a normal end are given out first; only an empty queue or abandoning
    // ends the loop in run.
    if (pieces_.empty() || abandoned_) return std::nullopt;
    piece = std::move(pieces_.front());
    pieces_.pop_front();
  }
  room_.signal();
  return piece;
}

void SummaryJsonBehind::run() {
  while (std::optional<Piece> piece = next_piece()) {
    if (piece->entries) {
      stream_->add_entries(piece->bytes);
    } else {
      stream_->feed(piece->bytes);
    }
    MutexLock lock(mutex_);
    // Reuse keeps the buffers to InFlight + 1 = 5: four queued and one being fed.
    spare_.push_back(std::move(piece->bytes));
  }
}

// Lets the thread end, once it has fed every piece or, abandoning, at once.
void SummaryJsonBehind::stop_thread(bool abandon) {
  {
    MutexLock lock(mutex_);
    ending_ = true;
    if (abandon) {
      abandoned_ = true;
      pieces_.clear();
    }
  }
  pieces_or_end_.signal();
  thread_.join();
  behind_ = false;
}

void SummaryJsonBehind::end() {
  if (!stream_) return;
  if (behind_) stop_thread(false);
  stream_->end();
  stream_.reset();
}

void SummaryJsonBehind::abandon() {
  if (!stream_) return;
  if (behind_) stop_thread(true);
  stream_.reset();
}

}  // namespace scanreport
