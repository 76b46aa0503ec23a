#include "summary/summary_merge.h"

#include <string>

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
        if (section_ == wanted_) return true;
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
};

void write_totals_section(OutputFile& out, std::string_view title, const TallyMap& tally, TopTen* top) {
  write_header_line(out, title);
  for (const RankedEntry& entry : tally_in_key_order(tally)) {
    write_entry_line(out, entry.key, entry.count);
    if (top != nullptr) top->add(entry.key, entry.count);
  }
}

}  // namespace

MergeResult merge_summary_files(const std::vector<SummaryLines*>& files, OutputFile& out, SummaryTotals& totals,
                                std::size_t& failed) {
  std::vector<FileSections> sections;
  sections.reserve(files.size());
  for (SummaryLines* file : files) sections.emplace_back(*file);
  std::vector<KeySource*> sources;
  for (FileSections& file : sections) sources.push_back(&file);
  const auto check = [&](const CountMerge& merge) {
    for (std::size_t f = 0; f < sections.size(); ++f) {
      if (sections[f].failed()) {
        failed = f;
        return MergeResult::ReadFailed;
      }
    }
    if (merge.out_of_order() >= 0) return MergeResult::NotInOrder;
    for (const FileSections& file : sections) {
      if (file.unusual()) return MergeResult::NotInOrder;
    }
    return MergeResult::Merged;
  };
  TopTen* tops[] = {&totals.clients, &totals.viruses, &totals.files};
  const std::string_view titles[] = {ClientSection, VirusSection, FileSection};
  for (int s = 0; s < SectionCount; ++s) {
    for (FileSections& file : sections) file.begin_section(s);
    CountMerge merge(sources);
    if (s < 3) {
      write_merged_section(out, titles[s], merge, *tops[s]);
    } else {
      std::string_view key;
      std::int32_t count = 0;
      while (merge.next(key, count)) tally_add(totals.summary, key, count);
      write_tally_section(out, totals.summary, SummarySection);
    }
    const MergeResult result = check(merge);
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
  for (std::size_t f = 0; f < sections.size(); ++f) {
    if (sections[f].failed()) {
      failed = f;
      return MergeResult::ReadFailed;
    }
    if (sections[f].unusual()) return MergeResult::NotInOrder;
  }
  return MergeResult::Merged;
}

bool add_up_summary_files(std::size_t count, const std::function<std::unique_ptr<SummaryLines>(std::size_t)>& open_file,
                          OutputFile& out, SummaryTotals& totals, std::size_t& failed) {
  TallyMap clients, viruses, files;
  for (std::size_t f = 0; f < count; ++f) {
    const std::unique_ptr<SummaryLines> file = open_file(f);
    if (file == nullptr) continue;
    if (!read_summary_text(clients, viruses, files, totals.summary, *file)) {
      failed = f;
      return false;
    }
  }
  write_totals_section(out, ClientSection, clients, &totals.clients);
  write_totals_section(out, VirusSection, viruses, &totals.viruses);
  write_totals_section(out, FileSection, files, &totals.files);
  write_totals_section(out, SummarySection, totals.summary, nullptr);
  return true;
}

}  // namespace scanreport
