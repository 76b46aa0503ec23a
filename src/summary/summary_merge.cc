#include "summary/summary_merge.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "common/byte_buffer.h"
#include "common/worker_threads.h"

namespace scanreport {
namespace {

constexpr std::string_view SectionHeaders[] = {"[Top 10 Client]", "[Top 10 Virus]", "[Top 10 File]", "[Summary]"};
constexpr int SectionCount = 4;

int standard_section(std::string_view line) {
  for (int s = 0; s < SectionCount; ++s) {
    if (line == SectionHeaders[s]) return s;
  }
  return -1;
}

// One file read section by section: as a source it gives the entries of the
// section being merged, and stops at the header of a later one.
class FileSections : public KeySource {
 public:
  explicit FileSections(SummaryLines& lines) : lines_(lines) {}

  void begin_section(int section) { wanted_ = section; }
  // Keeps the entries of the Summary section in `outcomes` too.
  void keep_outcomes(FileOutcomes* outcomes) { outcomes_ = outcomes; }
  bool next(std::string_view& key, std::int32_t& count) override {
    while (!ended_) {
      if (section_ > wanted_) return false;
      std::string_view line;
      if (!lines_.next(line)) {
        ended_ = true;
        failed_ = lines_.failed();
        return false;
      }
      if (line.empty()) continue;
      if (split_entry_line(line, key, count)) {
        if (section_ < 0) unusual_ = true;  // an entry before any header
        if (section_ == wanted_) {
          if (outcomes_ != nullptr && section_ == SectionCount - 1) outcomes_->emplace_back(key, count);
          return true;
        }
        continue;
      }
      const int section = line.front() == '[' ? standard_section(line) : -1;
      if (section <= section_) unusual_ = true;  // not a header, or one out of order
      if (section > section_) section_ = section;
    }
    return false;
  }
  bool unusual() const { return unusual_; }
  bool failed() const { return failed_; }

 private:
  SummaryLines& lines_;
  int section_ = -1;  // the section of the last header read
  int wanted_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool unusual_ = false;
  FileOutcomes* outcomes_ = nullptr;
};

// Merged keys with their sums, holding the keys' bytes, passed from the
// thread that merges a group of files to the one that merges the groups.
struct SumBlock {
  static constexpr std::size_t Entries = 4096;
  struct Entry {
    std::size_t offset;
    std::size_t length;
    SaturatingSum sum;
  };
  ByteBuffer keys;
  std::vector<Entry> entries;
};

// Blocks from one thread to another, a few at a time; the blocks given back
// are used again.
class BlockQueue {
 public:
  // A block to fill: one given back, or a new one.
  std::unique_ptr<SumBlock> empty_block() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return std::make_unique<SumBlock>();
    std::unique_ptr<SumBlock> block = std::move(spare_.back());
    spare_.pop_back();
    return block;
  }
  void push(std::unique_ptr<SumBlock> block) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return full_.size() < InFlight || cancelled_; });
    full_.push_back(std::move(block));
    changed_.notify_all();
  }
  void finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  // The next block in order; null once the producer has finished.
  std::unique_ptr<SumBlock> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_.empty() || done_; });
    if (full_.empty()) return nullptr;
    std::unique_ptr<SumBlock> block = std::move(full_.front());
    full_.pop_front();
    changed_.notify_all();
    return block;
  }
  void give_back(std::unique_ptr<SumBlock> block) {
    block->keys.clear();
    block->entries.clear();
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(block));
  }
  // Lets a producer that waits for room go on, so that it can end.
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }

 private:
  static constexpr std::size_t InFlight = 4;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<SumBlock>> full_;
  std::vector<std::unique_ptr<SumBlock>> spare_;
  bool done_ = false;
  bool cancelled_ = false;
};

// The keys of a group's blocks, in order.
class QueueStream : public SumStream {
 public:
  explicit QueueStream(BlockQueue& queue) : queue_(queue) {}
  bool next(std::string_view& key, SaturatingSum& sum) override {
    while (block_ == nullptr || at_ == block_->entries.size()) {
      if (block_ != nullptr) queue_.give_back(std::move(block_));
      if (ended_ || (block_ = queue_.pop()) == nullptr) {
        ended_ = true;
        return false;
      }
      at_ = 0;
    }
    const SumBlock::Entry& entry = block_->entries[at_++];
    key = std::string_view(block_->keys.data() + entry.offset, entry.length);
    sum = entry.sum;
    return true;
  }

 private:
  BlockQueue& queue_;
  std::unique_ptr<SumBlock> block_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// A group of files merged on a thread of its own into blocks.
struct FileGroup {
  std::vector<KeySource*> files;
  BlockQueue queue;
  bool out_of_order = false;
  WorkerThread thread;

  void merge() {
    CountMerge merge(files);
    std::unique_ptr<SumBlock> block = queue.empty_block();
    std::string_view key;
    SaturatingSum sum;
    while (merge.next(key, sum)) {
      block->entries.push_back(SumBlock::Entry{block->keys.size(), key.size(), sum});
      block->keys.append(key);
      if (block->entries.size() == SumBlock::Entries) {
        queue.push(std::move(block));
        block = queue.empty_block();
      }
    }
    if (!block->entries.empty()) queue.push(std::move(block));
    out_of_order = merge.out_of_order();
    queue.finish();
  }
};

// Files merged a group to a thread when there are enough of them, the
// groups then merged on the calling thread; the sums of a key add up in
// the order of the files either way.
constexpr std::size_t FilesPerGroup = 4;

// Writes one list section of every file, merged, into `out` and `top`.
// False when some file's keys were out of order.
bool merge_list_section(std::vector<KeySource*>& files, std::string_view title, OutputFile& out, TopTen& top) {
  const std::size_t groups = std::min<std::size_t>(default_thread_count(), files.size() / FilesPerGroup);
  if (groups >= 2) {
    std::vector<std::unique_ptr<FileGroup>> group(groups);
    std::vector<std::unique_ptr<QueueStream>> streams;
    std::vector<SumStream*> merged;
    bool started = true;
    for (std::size_t g = 0; g < groups; ++g) {
      group[g] = std::make_unique<FileGroup>();
      const std::size_t first = g * files.size() / groups;
      const std::size_t last = (g + 1) * files.size() / groups;
      group[g]->files.assign(files.begin() + static_cast<std::ptrdiff_t>(first),
                             files.begin() + static_cast<std::ptrdiff_t>(last));
    }
    for (std::size_t g = 0; g < groups && started; ++g) {
      FileGroup& one = *group[g];
      started = one.thread.start([&one] { one.merge(); });
      streams.push_back(std::make_unique<QueueStream>(one.queue));
      merged.push_back(streams.back().get());
    }
    if (started) {
      CountMerge merge(merged);
      write_merged_section(out, title, merge, top);
      bool in_order = !merge.out_of_order();
      for (const auto& one : group) {
        one->thread.join();
        in_order = in_order && !one->out_of_order;
      }
      return in_order;
    }
    // A thread that would not start: the files are merged here instead.
    for (const auto& one : group) {
      one->queue.cancel();
      one->thread.join();
    }
    return false;
  }
  CountMerge merge(files);
  write_merged_section(out, title, merge, top);
  return !merge.out_of_order();
}

}  // namespace

MergeResult merge_summary_files(const std::vector<SummaryLines*>& files, OutputFile& out, SummaryTotals& totals,
                                std::size_t& failed, std::vector<FileOutcomes>* outcomes) {
  std::vector<FileSections> sections;
  sections.reserve(files.size());
  for (SummaryLines* file : files) sections.emplace_back(*file);
  if (outcomes != nullptr) {
    outcomes->assign(files.size(), FileOutcomes{});
    for (std::size_t f = 0; f < sections.size(); ++f) sections[f].keep_outcomes(&(*outcomes)[f]);
  }
  std::vector<KeySource*> sources;
  for (FileSections& file : sections) sources.push_back(&file);
  const auto check = [&](bool in_order) {
    for (std::size_t f = 0; f < sections.size(); ++f) {
      if (sections[f].failed()) {
        failed = f;
        return MergeResult::ReadFailed;
      }
    }
    if (!in_order) return MergeResult::NotInOrder;
    for (const FileSections& file : sections) {
      if (file.unusual()) return MergeResult::NotInOrder;
    }
    return MergeResult::Merged;
  };
  TopTen* tops[] = {&totals.clients, &totals.viruses, &totals.files};
  const std::string_view titles[] = {ClientSection, VirusSection, FileSection};
  for (int s = 0; s < SectionCount; ++s) {
    for (FileSections& file : sections) file.begin_section(s);
    bool in_order = true;
    if (s < 3) {
      in_order = merge_list_section(sources, titles[s], out, *tops[s]);
    } else {
      CountMerge merge(sources);
      std::string_view key;
      std::int32_t count = 0;
      while (merge.next(key, count)) tally_add(totals.summary, key, count);
      write_tally_section(out, totals.summary, SummarySection);
      in_order = !merge.out_of_order();
    }
    const MergeResult result = check(in_order);
    if (result != MergeResult::Merged) return result;
  }
  // What follows the last section must be read too: a file whose end is
  // unusual is not as the program writes it.
  for (FileSections& file : sections) file.begin_section(SectionCount);
  std::string_view key;
  std::int32_t count = 0;
  for (FileSections& file : sections) {
    while (file.next(key, count)) {
    }
  }
  return check(true);
}

bool add_up_summary_files(std::size_t count,
                          const std::function<SummaryFile(std::size_t, std::unique_ptr<SummaryLines>&)>& open_file,
                          OutputFile& out, SummaryTotals& totals, std::size_t& failed,
                          std::vector<FileOutcomes>* outcomes) {
  TallyMap clients, viruses, files;
  if (outcomes != nullptr) outcomes->assign(count, FileOutcomes{});
  for (std::size_t f = 0; f < count; ++f) {
    std::unique_ptr<SummaryLines> file;
    const SummaryFile opened = open_file(f, file);
    if (opened == SummaryFile::Absent) continue;
    std::array<std::int32_t, SummaryCategories.size()> before{};
    for (std::size_t c = 0; c < before.size(); ++c) before[c] = tally_count(totals.summary, SummaryCategories[c]);
    if (opened == SummaryFile::Refused || !read_summary_text(clients, viruses, files, totals.summary, *file)) {
      failed = f;
      return false;
    }
    if (outcomes == nullptr) continue;
    for (std::size_t c = 0; c < before.size(); ++c) {
      const std::int64_t added = std::int64_t{tally_count(totals.summary, SummaryCategories[c])} - before[c];
      (*outcomes)[f].emplace_back(std::string(SummaryCategories[c]), clamped_count(added));
    }
  }
  write_tally_section(out, clients, ClientSection, &totals.clients);
  write_tally_section(out, viruses, VirusSection, &totals.viruses);
  write_tally_section(out, files, FileSection, &totals.files);
  write_tally_section(out, totals.summary, SummarySection);
  return true;
}

}  // namespace scanreport
