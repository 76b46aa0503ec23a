#include "summary/summary_json_behind.h"

namespace scanreport {

void SummaryJsonBehind::start(OutputFile& json, const SummaryJsonHeading& heading) {
  stream_ = std::make_unique<SummaryJsonStream>(json, heading);
  {
    MutexLock lock(mutex_);
    ending_ = false;
    abandoned_ = false;
  }
  behind_ = thread_.start([this] { run(); });
}

void SummaryJsonBehind::take(std::string_view bytes) {
  if (!stream_) return;
  if (!behind_) {
    stream_->feed(bytes);
    return;
  }
  {
    MutexLock lock(mutex_);
    while (pieces_.size() >= InFlight) room_.wait(mutex_);
    std::string piece;
    if (!spare_.empty()) {
      piece = std::move(spare_.back());
      spare_.pop_back();
    }
    piece.assign(bytes);
    pieces_.push_back(std::move(piece));
  }
  pieces_or_end_.signal();
}

std::optional<std::string> SummaryJsonBehind::next_piece() {
  std::optional<std::string> piece;
  {
    MutexLock lock(mutex_);
    while (pieces_.empty() && !ending_) pieces_or_end_.wait(mutex_);
    if (pieces_.empty() || abandoned_) return std::nullopt;
    piece = std::move(pieces_.front());
    pieces_.pop_front();
  }
  room_.signal();
  return piece;
}

void SummaryJsonBehind::run() {
  while (std::optional<std::string> piece = next_piece()) {
    stream_->feed(*piece);
    MutexLock lock(mutex_);
    spare_.push_back(std::move(*piece));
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
