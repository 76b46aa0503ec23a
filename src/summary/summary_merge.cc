#include "summary/summary_merge.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "common/worker_threads.h"

namespace scanreport {
namespace {

constexpr std::string_view SectionHeaders[] = {"[Top 10 Client]", "[Top 10 Virus]", "[Top 10 File]", "[Summary]"};
constexpr int SectionCount = 4;
constexpr int FilesSection = 2;  // the section merged in key ranges on the workers

// The longest line a File section merged in ranges may hold; the program
// writes none longer than about 2060 bytes.
constexpr std::size_t MaxRangedLine = 4000;

int standard_section(std::string_view line) {
  for (int s = 0; s < SectionCount; ++s) {
    if (line == SectionHeaders[s]) return s;
  }
  return -1;
}

// One file read section by section: as a source it gives the entries of the
// section being merged, and stops at the header of a later one. A file
// that is not as the program writes it is marked unusual: an entry before
// any header, a line that is neither entry nor header, or a header out of
// order. Keys out of order within a section the merge notices.
class FileSections final : public KeySource {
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
  // Reads the File section through without giving its entries, as next
  // would, noting the bytes of its lines in [begin, end), so that ranges of
  // it can be read anywhere. A line that a reader of such a range could
  // not take as this one does (empty, longer than MaxRangedLine, or passed
  // over for its length) makes the file unusual too.
  void pass_file_section(std::uint64_t& begin, std::uint64_t& end) {
    begin = end = lines_.next_offset();
    if (ended_ || section_ > FilesSection) return;
    for (;;) {
      const std::uint64_t at = lines_.next_offset();
      std::string_view line;
      if (!lines_.next(line)) {
        ended_ = true;
        failed_ = lines_.failed();
        end = lines_.next_offset();
        return;
      }
      if (lines_.next_offset() - at > line.size() + 1 || line.size() > MaxRangedLine) unusual_ = true;
      std::string_view key;
      std::int32_t count = 0;
      if (split_entry_line(line, key, count)) continue;
      const int section = line.empty() || line.front() != '[' ? -1 : standard_section(line);
      if (section <= section_) {
        unusual_ = true;
        continue;
      }
      section_ = section;
      end = at;
      return;
    }
  }
  // The same without reading the File section's lines, when the file ends
  // as the program writes it, in a Summary section near its end: reading
  // goes on from that section's header, and the File section's lines are
  // left to the readers of its ranges, which notice any that the reading
  // through would. False when the file does not end so. Not reading the
  // section twice, the bench's span of thirty days took 0.88 to 0.97 the
  // time (four sets of runs by turns, 15 processors).
  bool skip_file_section(std::uint64_t& begin, std::uint64_t& end);
  bool unusual() const { return unusual_; }
  bool failed() const { return failed_; }
  SummaryLines& lines() { return lines_; }

 private:
  SummaryLines& lines_;
  int section_ = -1;  // the section of the last header read
  int wanted_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool unusual_ = false;
  FileOutcomes* outcomes_ = nullptr;
};

// Gives the first file that failed to read, then whether some file was
// not as the program writes it.
MergeResult checked(const std::vector<FileSections>& sections, bool in_order, std::size_t& failed) {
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
}

// The File section of the span is by far its largest; it is merged in key
// ranges on the workers, each range reading its stretch of every file
// anywhere in the file, and written in range order, as a day's count
// sections are.

// Below this many bytes of File sections in all, one range does.
constexpr std::uint64_t FewestBytesToSplit = std::uint64_t{1} << 16;
// Ranges per thread, so that a range of many keys does not hold up the rest.
constexpr std::size_t RangesPerThread = 4;
// At most about this many bytes of files per range, so that the ranges
// merged and not yet written stay small for a span of many files.
constexpr std::uint64_t BytesPerRange = std::uint64_t{1} << 20;
// Bytes of one file a range reads at a time: small, as a range reads every
// file of the span at once.
constexpr std::size_t StretchBuffer = 2 * MaxRangedLine + 256;
// A stretch this short is read whole rather than halved further.
constexpr std::uint64_t ShortStretch = 4096;

// Where a file's File section lies, and what reading it anywhere gave.
struct SectionSpan {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Reads exactly `size` bytes at `at`; false when the file fails or ends
// before them.
bool read_exactly(const SummaryLines& file, std::uint64_t at, char* out, std::size_t size) {
  while (size > 0) {
    const long n = file.read_at(at, out, size);
    if (n <= 0) return false;
    at += static_cast<std::uint64_t>(n);
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

enum class Found { Line, Odd, Failed };

// The last bytes of a file looked at for its Summary section: far more
// than the program writes there.
constexpr std::size_t SummaryTail = 4096;

// Where the last "[Summary]" line among the file's last bytes from
// `begin` on starts.
Found last_summary_header(const SummaryLines& file, std::uint64_t begin, std::uint64_t& header) {
  const std::uint64_t size = file.end_offset();
  if (size <= begin) return Found::Odd;
  const std::uint64_t from = size - begin > SummaryTail ? size - SummaryTail : begin;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  if (!read_exactly(file, from, tail.data(), tail.size())) return Found::Failed;
  const std::string_view text(tail);
  const std::string_view name = SectionHeaders[SectionCount - 1];
  for (std::size_t at = text.rfind(name); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : text.rfind(name, at - 1)) {
    const bool starts_line = at == 0 ? from == begin : text[at - 1] == '\n';
    const std::size_t after = at + name.size();
    if (starts_line && (after == text.size() || text[after] == '\n')) {
      header = from + at;
      return Found::Line;
    }
  }
  return Found::Odd;
}

bool FileSections::skip_file_section(std::uint64_t& begin, std::uint64_t& end) {
  begin = end = lines_.next_offset();
  if (ended_ || section_ > FilesSection) return true;
  std::uint64_t header = 0;
  switch (last_summary_header(lines_, begin, header)) {
    case Found::Line:
      end = header;
      lines_.skip_to(header);
      return true;
    case Found::Failed:
      failed_ = true;
      return true;
    case Found::Odd:
      return false;
  }
  return false;
}

// One entry line of a File section found by its position.
struct FoundLine {
  std::uint64_t start = 0;  // where it begins
  std::uint64_t next = 0;   // where the line after it begins
  std::string key;
};

// The line of `span` that holds byte `at`: a small window around it first,
// then one as wide as a line may be.
Found line_around(const SummaryLines& file, const SectionSpan& span, std::uint64_t at, FoundLine& found,
                  std::string& window) {
  for (const std::uint64_t reach : {std::uint64_t{256}, std::uint64_t{MaxRangedLine + 1}}) {
    const std::uint64_t from = at - span.begin > reach ? at - reach : span.begin;
    const std::uint64_t to = span.end - at > reach ? at + reach : span.end;
    window.resize(static_cast<std::size_t>(to - from));
    if (!read_exactly(file, from, window.data(), window.size())) return Found::Failed;
    const std::string_view text(window);
    const std::size_t mid = static_cast<std::size_t>(at - from);
    const std::size_t feed_before = mid == 0 ? std::string_view::npos : text.rfind('\n', mid - 1);
    if (feed_before == std::string_view::npos && from != span.begin) continue;
    const std::size_t start = feed_before == std::string_view::npos ? 0 : feed_before + 1;
    const std::size_t feed_after = text.find('\n', mid);
    if (feed_after == std::string_view::npos && to != span.end) continue;
    const std::size_t stop = feed_after == std::string_view::npos ? text.size() : feed_after;
    std::string_view key;
    std::int32_t count = 0;
    if (!split_entry_line(text.substr(start, stop - start), key, count)) return Found::Odd;
    found.start = from + start;
    found.next = feed_after == std::string_view::npos ? span.end : from + feed_after + 1;
    found.key.assign(key);
    return Found::Line;
  }
  return Found::Odd;
}

// Where the first entry of `span` whose key is not below `key` begins, or
// its end: a binary search of a file whose keys increase. In a file whose
// keys do not, it gives some line's start, and the ranges' checks notice.
Found first_not_below(const SummaryLines& file, const SectionSpan& span, std::string_view key,
                      std::uint64_t& result) {
  std::uint64_t low = span.begin, high = span.end;
  FoundLine line;
  std::string window;
  while (low < high && high - low > ShortStretch) {
    const Found found = line_around(file, span, low + (high - low) / 2, line, window);
    if (found != Found::Line) return found;
    if (line.key < key) {
      low = line.next;
    } else {
      high = line.start;
    }
  }
  result = high;
  if (low >= high) return Found::Line;
  window.resize(static_cast<std::size_t>(high - low));
  if (!read_exactly(file, low, window.data(), window.size())) return Found::Failed;
  std::string_view text(window);
  std::uint64_t start = low;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    const std::string_view entry = text.substr(0, feed);
    std::string_view entry_key;
    std::int32_t count = 0;
    if (!split_entry_line(entry, entry_key, count)) return Found::Odd;
    if (!(entry_key < key)) {
      result = start;
      return Found::Line;
    }
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
    start += feed + 1;
  }
  return Found::Line;
}

// One file's stretch of a range, read from its own small buffer. Each
// key must lie in the range (its first and its last, as the merge checks
// that a source's keys increase); one outside, or a stretch that does not
// begin and end at the starts of lines, means the file's keys do not
// increase (odd).
class StretchSource final : public KeySource {
 public:
  StretchSource(const SummaryLines& file, const SectionSpan& span, std::uint64_t begin, std::uint64_t end,
                const std::string* from, const std::string* to)
      : file_(file), at_(begin), stop_(end), ends_span_(end == span.end), from_(from), to_(to) {
    if (begin > end) {
      odd_ = true;
      return;
    }
    buffer_.reset(new char[StretchBuffer]);
    if (begin > span.begin && begin < end) {
      char before = 0;
      if (!read_exactly(file_, begin - 1, &before, 1)) {
        failed_ = true;
      } else if (before != '\n') {
        odd_ = true;
      }
    }
  }
  bool next(std::string_view& key, std::int32_t& count) override {
    if (odd_ || failed_) return false;
    std::string_view line;
    if (!next_line(line)) {
      // The merge checks that the keys increase, so that the first key and
      // the last lying in the range is every key lying in it.
      if (!odd_ && !failed_ && to_ != nullptr && given_ && !(last_key_ < *to_)) odd_ = true;
      return false;
    }
    if (line.size() > MaxRangedLine || !split_entry_line(line, key, count) ||
        (!given_ && from_ != nullptr && key < *from_)) {
      odd_ = true;
      return false;
    }
    given_ = true;
    last_key_ = key;  // in the buffer until it is refilled, which only a later line needs
    return true;
  }
  bool odd() const { return odd_; }
  bool failed() const { return failed_; }

 private:
  bool next_line(std::string_view& line) {
    for (;;) {
      if (take_buffered_line(buffer_.get(), start_, end_, line)) return true;
      const char* begin = buffer_.get() + start_;
      const std::size_t left = end_ - start_;
      if (at_ == stop_) {
        if (left == 0) return false;
        if (!ends_span_) {
          odd_ = true;
          return false;
        }
        line = std::string_view(begin, left);  // a last line without a line feed
        start_ = end_;
        return true;
      }
      if (left == StretchBuffer) {
        odd_ = true;
        return false;
      }
      std::memmove(buffer_.get(), begin, left);
      start_ = 0;
      end_ = left;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(StretchBuffer - left, stop_ - at_));
      if (!read_exactly(file_, at_, buffer_.get() + end_, want)) {
        failed_ = true;
        return false;
      }
      at_ += want;
      end_ += want;
    }
  }

  const SummaryLines& file_;
  std::uint64_t at_;    // the next byte of the file to read
  std::uint64_t stop_;  // the end of the stretch
  bool ends_span_;
  const std::string* from_;  // null for the first range
  const std::string* to_;    // null for the last range
  std::unique_ptr<char[]> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool given_ = false;
  std::string_view last_key_;
  bool odd_ = false;
  bool failed_ = false;
};

// What merging one range gave: its entry lines and their top ten, and
// whether some file turned out odd or failed (the lowest such index).
struct MergedRange {
  std::string lines;
  TopTen top;
  bool odd = false;
  std::size_t failed = static_cast<std::size_t>(-1);
};

void note_found(Found found, std::size_t file, MergedRange& into) {
  if (found == Found::Odd) into.odd = true;
  if (found == Found::Failed) into.failed = std::min(into.failed, file);
}

void merge_file_range(const std::vector<SummaryLines*>& files, const std::vector<SectionSpan>& spans,
                      const std::string* from, const std::string* to, MergedRange& into) {
  into = MergedRange{};
  std::vector<std::unique_ptr<StretchSource>> sources;
  std::vector<KeySource*> pointers;
  sources.reserve(files.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    std::uint64_t begin = spans[f].begin, end = spans[f].end;
    if (from != nullptr) note_found(first_not_below(*files[f], spans[f], *from, begin), f, into);
    if (to != nullptr) note_found(first_not_below(*files[f], spans[f], *to, end), f, into);
    if (into.odd || into.failed != static_cast<std::size_t>(-1)) begin = end = spans[f].begin;
    sources.push_back(std::make_unique<StretchSource>(*files[f], spans[f], begin, end, from, to));
    pointers.push_back(sources.back().get());
  }
  KeyMerge merge(std::move(pointers));
  std::string_view key;
  std::int32_t count = 0;
  while (merge.next(key, count)) {
    append_entry_line(into.lines, key, count);
    into.top.add(key, count);
  }
  into.odd = into.odd || merge.out_of_order();
  for (std::size_t f = 0; f < sources.size(); ++f) {
    if (sources[f]->failed()) into.failed = std::min(into.failed, f);
    if (sources[f]->odd()) into.odd = true;
  }
}

// The keys at which ranges after the first begin, in increasing order, each
// once: keys taken evenly by position from every file, then evenly from
// all of those.
bool range_starts(const std::vector<SummaryLines*>& files, const std::vector<SectionSpan>& spans,
                  std::size_t ranges, std::vector<std::string>& starts, MergedRange& trouble) {
  starts.clear();
  if (ranges <= 1) return true;
  const std::size_t per_file = 16 + 2 * ranges / files.size();
  std::vector<std::string> samples;
  FoundLine line;
  std::string window;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::uint64_t length = spans[f].end - spans[f].begin;
    if (length == 0) continue;
    for (std::size_t s = 1; s < per_file; ++s) {
      const Found found = line_around(*files[f], spans[f], spans[f].begin + s * length / per_file, line, window);
      note_found(found, f, trouble);
      if (found != Found::Line) return false;
      samples.push_back(line.key);
    }
  }
  if (samples.empty()) return true;
  std::sort(samples.begin(), samples.end());
  for (std::size_t r = 1; r < ranges; ++r) {
    const std::string& key = samples[r * samples.size() / ranges];
    if (starts.empty() || starts.back() < key) starts.push_back(key);
  }
  return true;
}

// Merges and writes the File section in ranges, its header already read
// from each file as far as the first merge left it. Gives the outcome as
// `checked` does, counting what the ranges found too.
MergeResult write_files_in_ranges(const std::vector<SummaryLines*>& files, std::vector<FileSections>& sections,
                                  OutputFile& out, TopTen& top, WorkerPool& workers, std::size_t& failed) {
  std::vector<SectionSpan> spans(files.size());
  workers.run_pipeline(
      2 * workers.threads(),
      [&](std::size_t file, std::size_t) {
        if (file >= files.size()) return false;
        if (!sections[file].skip_file_section(spans[file].begin, spans[file].end)) {
          sections[file].pass_file_section(spans[file].begin, spans[file].end);
        }
        return true;
      },
      [](std::size_t, std::size_t) { return true; });
  const MergeResult passed = checked(sections, true, failed);
  if (passed != MergeResult::Merged) return passed;
  std::uint64_t bytes = 0;
  for (const SectionSpan& span : spans) bytes += span.end - span.begin;
  std::size_t ranges = 1;
  if (bytes >= FewestBytesToSplit) {
    ranges = std::max<std::size_t>(workers.threads() * RangesPerThread, static_cast<std::size_t>(bytes / BytesPerRange));
  }
  MergedRange trouble;
  std::vector<std::string> starts;
  write_header_line(out, FileSection);
  if (range_starts(files, spans, ranges, starts, trouble)) {
    ranges = starts.size() + 1;
    std::vector<MergedRange> slots(2 * workers.threads());
    workers.run_pipeline(
        slots.size(),
        [&](std::size_t range, std::size_t slot) {
          if (range >= ranges) return false;
          const std::string* from = range == 0 ? nullptr : &starts[range - 1];
          const std::string* to = range + 1 < ranges ? &starts[range] : nullptr;
          merge_file_range(files, spans, from, to, slots[slot]);
          return true;
        },
        [&](std::size_t, std::size_t slot) {
          const MergedRange& range = slots[slot];
          trouble.odd = trouble.odd || range.odd;
          trouble.failed = std::min(trouble.failed, range.failed);
          // Every range is still read, so that the lowest failing file is the one told.
          if (trouble.odd || trouble.failed != static_cast<std::size_t>(-1)) return true;
          out.write(range.lines);
          top.append(range.top);
          return true;
        });
  }
  if (trouble.failed != static_cast<std::size_t>(-1)) {
    failed = trouble.failed;
    return MergeResult::ReadFailed;
  }
  return trouble.odd ? MergeResult::NotInOrder : MergeResult::Merged;
}

// Whether the File section may be merged in ranges: with more than one
// thread, and every file one that can be read anywhere.
bool merge_files_in_ranges(const std::vector<SummaryLines*>& files, WorkerPool* workers) {
  if (workers == nullptr || workers->threads() <= 1 || files.empty()) return false;
  for (SummaryLines* file : files) {
    if (!file->can_read_at()) return false;
  }
  return true;
}

}  // namespace

MergeResult merge_summary_files(const std::vector<SummaryLines*>& files, OutputFile& out, SummaryTotals& totals,
                                std::size_t& failed, std::vector<FileOutcomes>* outcomes, WorkerPool* workers) {
  const bool in_ranges = merge_files_in_ranges(files, workers);
  std::vector<FileSections> sections;
  sections.reserve(files.size());
  for (SummaryLines* file : files) sections.emplace_back(*file);
  if (outcomes != nullptr) {
    outcomes->assign(files.size(), FileOutcomes{});
    for (std::size_t f = 0; f < sections.size(); ++f) sections[f].keep_outcomes(&(*outcomes)[f]);
  }
  std::vector<KeySource*> sources;
  for (FileSections& file : sections) sources.push_back(&file);
  TopTen* tops[] = {&totals.clients, &totals.viruses, &totals.files};
  const std::string_view titles[] = {ClientSection, VirusSection, FileSection};
  for (int s = 0; s < SectionCount; ++s) {
    for (FileSections& file : sections) file.begin_section(s);
    if (s == FilesSection && in_ranges) {
      const MergeResult result = write_files_in_ranges(files, sections, out, totals.files, *workers, failed);
      if (result != MergeResult::Merged) return result;
      continue;
    }
    KeyMerge merge(sources);
    if (s < SectionCount - 1) {
      write_section(out, titles[s], merge, tops[s]);
    } else {
      std::string_view key;
      std::int32_t count = 0;
      while (merge.next(key, count)) tally_add(totals.summary, key, count);
      TallyKeys summary(totals.summary);
      write_section(out, SummarySection, summary);
    }
    const MergeResult result = checked(sections, !merge.out_of_order(), failed);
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
  return checked(sections, true, failed);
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
  const std::tuple<const TallyMap*, std::string_view, TopTen*> sections[] = {
      {&clients, ClientSection, &totals.clients},
      {&viruses, VirusSection, &totals.viruses},
      {&files, FileSection, &totals.files},
      {&totals.summary, SummarySection, nullptr}};
  for (const auto& [tally, title, top] : sections) {
    TallyKeys keys(*tally);
    write_section(out, title, keys, top);
  }
  return true;
}

}  // namespace scanreport
