#include "summary/summary_json_behind.h"

namespace scanreport {

void SummaryJsonBehind::start(OutputFile& json, const SummaryJsonHeading& heading) {
  stream_ = std::make_unique<SummaryJsonStream>(json, heading);
  ending_ = false;
  abandoned_ = false;
  behind_ = thread_.start([this] { run(); });
}

void SummaryJsonBehind::take(std::string_view bytes) {
  if (!stream_) return;
  if (!behind_) {
    stream_->feed(bytes);
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pieces_.size() < InFlight; });
  std::string piece;
  if (!spare_.empty()) {
    piece = std::move(spare_.back());
    spare_.pop_back();
  }
  piece.assign(bytes);
  pieces_.push_back(std::move(piece));
  changed_.notify_all();
}

std::optional<std::string> SummaryJsonBehind::next_piece() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !pieces_.empty() || ending_; });
  if (pieces_.empty() || abandoned_) return std::nullopt;
  std::string piece = std::move(pieces_.front());
  pieces_.pop_front();
  changed_.notify_all();
  return piece;
}

void SummaryJsonBehind::run() {
  while (std::optional<std::string> piece = next_piece()) {
    stream_->feed(*piece);
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(*piece));
  }
}

void SummaryJsonBehind::end() {
  if (!stream_) return;
  if (behind_) {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
    behind_ = false;
  }
  stream_->end();
  stream_.reset();
}

void SummaryJsonBehind::abandon() {
  if (!stream_) return;
  if (behind_) {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      abandoned_ = true;
      pieces_.clear();
    }
    changed_.notify_all();
    thread_.join();
    behind_ = false;
  }
  stream_.reset();
}

}  // namespace scanreport
