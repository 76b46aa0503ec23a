/*
 * Writes each summary file in a single call. The text form wraps every ranked list, and the
 * outcome tally, as a source of keys for write_section; the page form passes the lists on whole;
 * the JSON form feeds on the lines of a summary text. The first two open their file, the JSON form
 * opens nothing itself.
 */
#include "reference/summary_files.h"

#include <string_view>
#include <utility>

#include "common/sorted_counts.h"
#include "summary/summary_page.h"

namespace scanreport {
namespace {

// The entries of a list, as a source, in list order.
class ListKeys final : public KeySource {
 public:
  // Only a reference is kept, so the list must outlive the source and stay unchanged while it is
  // read.
  explicit ListKeys(const RankedList& list) : list_(list) {}
  bool next(std::string_view& key, std::int32_t& count) override {
    if (at_ == list_.size()) return false;
    key = list_[at_].key;
    count = list_[at_++].count;
    return true;
  }

 private:
  const RankedList& list_;
  std::size_t at_ = 0;
};

}  // namespace

bool write_summary_text(OutputFile& out, const RankedList& clients, const RankedList& viruses,
                        const RankedList& files, const TallyMap& summary, const std::string& output_dir) {
  if (!out.open(output_dir + "/summary.txt")) return false;
  const std::pair<const RankedList*, std::string_view> lists[] = {
      {&clients, ClientSection}, {&viruses, VirusSection}, {&files, FileSection}};
  for (const auto& [list, title] : lists) {
    ListKeys keys(*list);
    write_section(out, title, keys);
  }
  TallyKeys outcomes(summary);
  write_section(out, SummarySection, outcomes);
  return true;
}

bool write_summary_page(OutputFile& out, const RankedList& clients, const RankedList& viruses,
                        const RankedList& files, const TallyMap& summary, const std::string& output_dir,
                        DateStamp date1, DateStamp date2) {
  if (!out.open(output_dir + "/summary.htm")) return false;
  write_summary_tables(out, clients, viruses, files, summary, date1, date2);
  return true;
}

bool write_summary_json(OutputFile& out, SummaryLines& text, const SummaryJsonHeading& heading) {
  SummaryJsonStream json(out, heading);
  std::string_view line;
  while (text.next(line)) json.add_line(line);
  json.end();
  // The JSON is ended even after a failed read, so only this result tells a partial file from a
  // whole one.
  return !text.failed();
}

}  // namespace scanreport
