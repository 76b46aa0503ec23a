// The summary text file: what a day's tallies write reads back into the
// same tallies, and any text read, written and read again stays the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <string>
#include <string_view>

#include "common/output_file.h"
#include "common/tally_map.h"
#include "common/worker_threads.h"
#include "fuzz_checks.h"
#include "reference/rank_list.h"
#include "reference/summary_files.h"
#include "reference/tallies.h"
#include "summary/ranking.h"
#include "summary/summary_merge.h"
#include "summary/summary_text.h"

namespace {

using namespace scanreport;
using fuzz_checks::require;

struct Tallies {
  TallyMap clients, viruses, files, summary;
};

const std::string& directory() {
  static const std::string dir = fuzz_checks::make_temp_dir();
  return dir;
}

// Writes the tallies as a report run does and gives the file's content.
std::string write_back(const Tallies& t) {
  OutputFile out;
  const RankedList clients = tally_in_key_order(t.clients);
  const RankedList viruses = tally_in_key_order(t.viruses);
  const RankedList files = tally_in_key_order(t.files);
  require(write_summary_text(out, clients, viruses, files, t.summary, directory()), "summary.txt opens");
  OutputFile* all[] = {&out};
  require(publish_together(all) == nullptr, "summary.txt is published");
  return fuzz_checks::read_whole(directory() + "/summary.txt");
}

Tallies read_back(std::string_view text) {
  Tallies t;
  SummaryLines file(text);
  read_summary_text(t.clients, t.viruses, t.files, t.summary, file);
  return t;
}

bool same(const Tallies& a, const Tallies& b) {
  return tally_in_key_order(a.clients) == tally_in_key_order(b.clients) &&
         tally_in_key_order(a.viruses) == tally_in_key_order(b.viruses) &&
         tally_in_key_order(a.files) == tally_in_key_order(b.files) &&
         tally_in_key_order(a.summary) == tally_in_key_order(b.summary);
}

// Tallies made from the input: records split at line feeds, each a section
// byte, four bytes of count and a key, as a day's counting could leave them.
Tallies tallies_from(std::string_view input) {
  Tallies t;
  TallyMap* sections[] = {&t.clients, &t.viruses, &t.files, &t.summary};
  for (std::string_view record : fuzz_checks::split_lines(input)) {
    if (record.size() < 6) continue;
    std::int32_t count;
    std::memcpy(&count, record.data() + 1, sizeof count);
    tally_add(*sections[static_cast<unsigned char>(record[0]) % 4], record.substr(5), count);
  }
  seed_summary(t.summary);
  return t;
}

// A file of this content, read as a span reads a daily summary file.
std::unique_ptr<SummaryLines> lines_of(const std::string& text) {
  const int fd = ::memfd_create("summary.txt", 0);
  require(fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "memfd");
  ::lseek(fd, 0, SEEK_SET);
  return std::make_unique<SummaryLines>(Fd(fd));
}

struct Added {
  std::string text;
  RankedList clients, viruses, files, summary;
  bool operator==(const Added&) const = default;
};

Added added_from(OutputFile& out, SummaryTotals& totals) {
  OutputFile* all[] = {&out};
  require(publish_together(all) == nullptr, "the span's summary.txt is published");
  return Added{fuzz_checks::read_whole(directory() + "/summary.txt"), totals.clients.ranked(),
               totals.viruses.ranked(), totals.files.ranked(), tally_in_key_order(totals.summary)};
}

// Adds up the files one by one, and merged when the merge takes them, on
// the calling thread and with its File section in ranges on workers; each
// merge that takes them must agree with the adding up. Gives whether the
// merge on the calling thread took them.
bool merge_agrees(const std::vector<std::string>& texts) {
  std::size_t failed = 0;
  OutputFile general_out;
  require(general_out.open(directory() + "/summary.txt"), "summary.txt opens");
  SummaryTotals general;
  seed_summary(general.summary);
  require(add_up_summary_files(texts.size(), [&](std::size_t i, std::unique_ptr<SummaryLines>& file) {
                                     file = lines_of(texts[i]);
                                     return SummaryFile::Open;
                                   }, general_out, general,
                               failed),
          "the files read");
  const Added one_by_one = added_from(general_out, general);

  const auto merge = [&](WorkerPool* workers) {
    std::vector<std::unique_ptr<SummaryLines>> files;
    std::vector<SummaryLines*> pointers;
    for (const std::string& text : texts) {
      files.push_back(lines_of(text));
      pointers.push_back(files.back().get());
    }
    OutputFile merged_out;
    require(merged_out.open(directory() + "/summary.txt"), "summary.txt opens");
    SummaryTotals merged;
    seed_summary(merged.summary);
    const MergeResult result = merge_summary_files(pointers, merged_out, merged, failed, nullptr, workers);
    require(result != MergeResult::ReadFailed, "the files read");
    if (result != MergeResult::Merged) return false;
    require(added_from(merged_out, merged) == one_by_one, "merging files adds up as reading them one by one",
            one_by_one.text);
    return true;
  };
  WorkerPool workers(2);
  merge(&workers);
  return merge(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Tallies -> file -> tallies.
  const Tallies made = tallies_from(input);
  const std::string written = write_back(made);
  require(same(read_back(written), made), "a written summary reads back into the same tallies", written);

  // Any text: read -> write -> read gives the first reading again, and the
  // file written from it is written again byte for byte.
  const Tallies first = read_back(input);
  const std::string rewritten = write_back(first);
  const Tallies second = read_back(rewritten);
  require(same(first, second), "a summary read from any text reads back the same", rewritten);
  require(write_back(second) == rewritten, "writing the read-back summary gives the same file", rewritten);

  // Files as the program writes them are merged, and any file the merge
  // takes adds up as it does one by one.
  require(merge_agrees({written, rewritten, written}), "files as written are merged", written);
  merge_agrees({std::string(input), written});
  merge_agrees({rewritten, std::string(input)});

  // The ranking keeps the greatest counts in descending order, ten of them
  // and an eleventh only when it ties with the tenth.
  Tallies ranked = read_back(input);
  RankedList list = tally_in_key_order(ranked.files);
  const std::size_t entries = list.size();
  rank_list(list);
  require(list.size() == (entries < 10 ? entries : list.size()) && list.size() <= 11, "ranking keeps ten or eleven");
  for (std::size_t i = 1; i < list.size(); ++i) require(list[i - 1].count >= list[i].count, "ranking descends");
  if (list.size() == 11) require(list[9].count == list[10].count, "an eleventh ties with the tenth");
  if (entries >= 10) require(list.size() >= 10, "ranking keeps ten");
  return 0;
}
