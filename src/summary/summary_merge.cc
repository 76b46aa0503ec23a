#include "summary/summary_merge.h"

#include <array>
#include <string>
#include <tuple>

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
  TopTen* tops[] = {&totals.clients, &totals.viruses, &totals.files};
  const std::string_view titles[] = {ClientSection, VirusSection, FileSection};
  for (int s = 0; s < SectionCount; ++s) {
    for (FileSections& file : sections) file.begin_section(s);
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
