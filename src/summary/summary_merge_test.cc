#include "summary/summary_merge.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reference/tallies.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::read_file;
using testing::TempDir;

std::unique_ptr<SummaryLines> lines_of(const std::string& text) {
  const int fd = ::memfd_create("summary.txt", 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  return std::make_unique<SummaryLines>(Fd(fd));
}

// What adding up gave: the file, the top lists and the outcome counts.
struct Added {
  MergeResult result = MergeResult::Merged;
  std::string text;
  RankedList clients, viruses, files, summary;
  bool operator==(const Added&) const = default;
};

Added published(OutputFile& out, SummaryTotals& totals, MergeResult result) {
  Added added;
  added.result = result;
  OutputFile* all[] = {&out};
  EXPECT_EQ(publish_together(all), nullptr);
  added.text = read_file(out.path());
  added.clients = totals.clients.ranked();
  added.viruses = totals.viruses.ranked();
  added.files = totals.files.ranked();
  added.summary = tally_in_key_order(totals.summary);
  return added;
}

// A file whose first `text.size()` bytes read, and whose next read fails:
// a pipe that holds them, read without waiting, its writing end kept open.
struct FailingFile {
  int writer = -1;
  std::unique_ptr<SummaryLines> lines;
  explicit FailingFile(const std::string& text) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    EXPECT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    writer = ends[1];
    lines = std::make_unique<SummaryLines>(Fd(ends[0]));
  }
  ~FailingFile() { ::close(writer); }
};

struct MergeRun {
  Added added;
  std::size_t failed = 0;
  std::vector<FileOutcomes> outcomes;
};

// Merges the files, those at the indexes of `failing` reading their text
// and then failing.
MergeRun merge_run(const std::vector<std::string>& texts, const std::string& dir,
                   const std::vector<std::size_t>& failing = {}, WorkerPool* workers = nullptr) {
  std::vector<std::unique_ptr<SummaryLines>> files;
  std::vector<std::unique_ptr<FailingFile>> failing_files;
  std::vector<SummaryLines*> pointers;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (std::find(failing.begin(), failing.end(), i) != failing.end()) {
      failing_files.push_back(std::make_unique<FailingFile>(texts[i]));
      pointers.push_back(failing_files.back()->lines.get());
      continue;
    }
    files.push_back(lines_of(texts[i]));
    pointers.push_back(files.back().get());
  }
  OutputFile out;
  EXPECT_TRUE(out.open(dir + "/merged.txt"));
  SummaryTotals totals;
  seed_summary(totals.summary);
  MergeRun run;
  const MergeResult result = merge_summary_files(pointers, out, totals, run.failed, &run.outcomes, workers);
  run.added = published(out, totals, result);
  return run;
}

Added merged(const std::vector<std::string>& texts, const std::string& dir) { return merge_run(texts, dir).added; }

Added one_by_one(const std::vector<std::string>& texts, const std::string& dir) {
  OutputFile out;
  EXPECT_TRUE(out.open(dir + "/one_by_one.txt"));
  SummaryTotals totals;
  seed_summary(totals.summary);
  std::size_t failed = 0;
  EXPECT_TRUE(add_up_summary_files(texts.size(), [&](std::size_t i, std::unique_ptr<SummaryLines>& file) {
                                     file = lines_of(texts[i]);
                                     return SummaryFile::Open;
                                   }, out, totals,
                                   failed));
  return published(out, totals, MergeResult::Merged);
}

// A daily file as the program writes it: keys drawn from a pool shared by
// all days, so that most keys come back day after day, some amounts at the
// bounds of the counts.
std::string daily_file(std::mt19937& random) {
  constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t amounts[] = {1, 2, 3, 17, Max, -5, 0, 1000};
  std::string text;
  for (const char* section : {"[Top 10 Client]", "[Top 10 Virus]", "[Top 10 File]"}) {
    std::map<std::string, std::int32_t> keys;
    const int pool = section[8] == 'F' ? 3000 : section[8] == 'C' ? 60 : 8;
    for (int i = 0; i < pool / 2; ++i) {
      keys["/k/" + std::to_string(random() % pool) + (random() % 9 == 0 ? "&x" : "")] = amounts[random() % 8];
    }
    text += std::string(section) + "\n";
    for (const auto& [key, count] : keys) text += key + "=" + std::to_string(count) + "\n";
  }
  text += "[Summary]\nacterror=0\nclean=" + std::to_string(random() % 100) + "\ncured=1\ndeleted=0\ndenied=0\nerror=2\n"
          "excluded=0\nquarantined=3\n";
  return text;
}

// Spans of every length, up to more files than a year has days, give what
// reading the files one by one gives, saturated sums included.
TEST(SummaryMergeTest, MergingAddsUpAsReadingOneByOne) {
  TempDir dir;
  std::mt19937 random(11);
  for (const std::size_t days : {0u, 1u, 2u, 3u, 7u, 8u, 30u, 61u, 400u}) {
    std::vector<std::string> texts;
    for (std::size_t d = 0; d < days; ++d) texts.push_back(daily_file(random));
    const Added expected = one_by_one(texts, dir.path());
    EXPECT_EQ(merged(texts, dir.path()), expected) << days << " days";
  }
}

// Files that are not as the program writes them make the merge give up,
// however many files there are and wherever the odd one is.
TEST(SummaryMergeTest, AFileNotAsWrittenMakesTheMergeGiveUp) {
  TempDir dir;
  std::mt19937 random(12);
  const std::string good = daily_file(random);
  const std::vector<std::string> odd = {
      "[Top 10 File]\n/b=1\n/a=1\n",                       // keys out of order
      "[Top 10 File]\n/a=1\n/a=1\n",                       // a key twice
      "/a=1\n[Top 10 File]\n/b=1\n",                       // an entry before any header
      "[Top 10 File]\n/a=1\n[Top 10 Client]\npc=1\n",      // sections out of order
      "[Top 10 File]\n/a=1\n[Other]\n/b=1\n",              // a header the program never writes
      "[Summary]\nclean=1\nno equals sign\n",              // a line that is neither
      "[Top 10 Client]\npc2=1\npc1=1\n",                  // clients out of order
      "[Top 10 Virus]\nV=1\nW=1\nW=2\n",                  // a virus twice, after another
      "[Top 10 File]\n/a/b=1\n/a=1\n",                    // a longer key before its prefix
      "[Summary]\nclean=1\nacterror=0\n",                 // outcomes out of order
      "[Top 10 File]\n\xff=1\n\x01=1\n",                  // bytes compared as unsigned
  };
  for (const std::string& one : odd) {
    for (const std::size_t at : {0u, 5u, 29u}) {
      std::vector<std::string> texts(30, good);
      texts[at] = one;
      EXPECT_EQ(merged(texts, dir.path()).result, MergeResult::NotInOrder) << one << " at " << at;
    }
  }
  EXPECT_EQ(merged({"", "\n\n", good}, dir.path()).result, MergeResult::Merged);
  // Each section starts its order afresh, and a key is a byte string.
  EXPECT_EQ(merged({"[Top 10 Client]\nz=1\n[Top 10 Virus]\na=1\n[Top 10 File]\n\x01=1\n\xff=1\n[Summary]\n", good},
                   dir.path())
                .result,
            MergeResult::Merged);
}

// A key that several files give adds up in the order of the files, each sum
// saturated at the bounds of the signed 32-bit range, in the lists and the
// outcome counts alike; a key of one file only is taken as it stands.
TEST(SummaryMergeTest, AmountsAddInFileOrderSaturating) {
  constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
  const auto file = [](std::int32_t amount) {
    const std::string n = std::to_string(amount);
    return "[Top 10 Client]\npc=" + n + "\n[Top 10 Virus]\n[Top 10 File]\n/f=" + n + "\n[Summary]\nclean=" + n + "\n";
  };
  struct Case {
    std::vector<std::int32_t> amounts;
    std::int32_t sum;
  };
  const Case cases[] = {
      {{Max, 1, -5}, Max - 5},   {{-5, Max, 1}, Max - 4}, {{Max, Max}, Max},  {{Min, -1, 1}, Min + 1},
      {{Max, Min}, -1},          {{1, 2, 3}, 6},          {{Max}, Max},       {{Min, Min, Max, 1}, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (const std::int32_t amount : c.amounts) texts.push_back(file(amount));
    const std::string sum = std::to_string(c.sum);
    const Added added = merged(texts, dir.path());
    EXPECT_EQ(added, one_by_one(texts, dir.path())) << sum;
    EXPECT_EQ(added.text, "[Top 10 Client]\npc=" + sum + "\n[Top 10 Virus]\n[Top 10 File]\n/f=" + sum +
                              "\n[Summary]\nacterror=0\nclean=" + sum +
                              "\ncured=0\ndeleted=0\ndenied=0\nerror=0\nexcluded=0\nquarantined=0\n");
  }
}

// Keys that many files share, each file giving a few of its own, merge as
// a map of every key adds them, each file's outcomes kept apart.
TEST(SummaryMergeTest, ManyFilesSharingKeysMergeAndKeepEachFilesOutcomes) {
  TempDir dir;
  std::vector<std::string> texts;
  std::map<std::string, std::int64_t> files;
  for (int f = 0; f < 100; ++f) {
    std::map<std::string, int> keys;
    for (int k = 0; k < 50; ++k) keys["/shared/" + std::to_string(k)] = 1;
    keys["/own/" + std::to_string(f)] = f + 1;
    std::string text = "[Top 10 Client]\n[Top 10 Virus]\n[Top 10 File]\n";
    for (const auto& [key, count] : keys) {
      text += key + "=" + std::to_string(count) + "\n";
      files[key] += count;
    }
    texts.push_back(text + "[Summary]\nclean=" + std::to_string(f) + "\n");
  }
  const MergeRun run = merge_run(texts, dir.path());
  ASSERT_EQ(run.added.result, MergeResult::Merged);
  std::string expected = "[Top 10 Client]\n[Top 10 Virus]\n[Top 10 File]\n";
  for (const auto& [key, count] : files) expected += key + "=" + std::to_string(count) + "\n";
  expected += "[Summary]\nacterror=0\nclean=4950\ncured=0\ndeleted=0\ndenied=0\nerror=0\nexcluded=0\nquarantined=0\n";
  EXPECT_EQ(run.added.text, expected);
  ASSERT_EQ(run.outcomes.size(), 100u);
  for (int f = 0; f < 100; ++f) EXPECT_EQ(run.outcomes[f], (FileOutcomes{{"clean", f}})) << f;
}

// A file whose reading fails part-way, in any section or at its end, fails
// the merge with the first such file named, whatever the others hold.
TEST(SummaryMergeTest, AFileFailingMidReadIsNamed) {
  TempDir dir;
  std::mt19937 random(13);
  std::vector<std::string> texts;
  for (int d = 0; d < 30; ++d) texts.push_back(daily_file(random));
  const std::string& whole = texts[7];
  for (const std::string_view cut : {"", "[Top 10 Client]\n", "[Top 10 Virus]", "[Top 10 File]\n", "[Summary]\n", "quarantined"}) {
    std::vector<std::string> cut_texts = texts;
    cut_texts[7] = cut.empty() ? whole : whole.substr(0, whole.find(cut) + cut.size() / 2);
    for (const std::vector<std::size_t>& failing : {std::vector<std::size_t>{7}, {7, 20}}) {
      const MergeRun run = merge_run(cut_texts, dir.path(), failing);
      EXPECT_EQ(run.added.result, MergeResult::ReadFailed) << cut;
      EXPECT_EQ(run.failed, 7u) << cut;
    }
  }
  // A file out of order in a later section than one failing: the failure
  // is what is told.
  std::vector<std::string> odd = texts;
  odd[3] = "[Top 10 File]\n/b=1\n/a=1\n";
  odd[12] = odd[12].substr(0, odd[12].find("[Top 10 Virus]"));
  const MergeRun run = merge_run(odd, dir.path(), {12});
  EXPECT_EQ(run.added.result, MergeResult::ReadFailed);
  EXPECT_EQ(run.failed, 12u);
}

// A File section as the program writes it, from keys of any order.
std::string with_file_section(const std::map<std::string, std::int32_t>& keys, const std::string& summary = "clean=1\n") {
  std::string text = "[Top 10 Client]\npc=1\n[Top 10 Virus]\nV=1\n[Top 10 File]\n";
  for (const auto& [key, count] : keys) text += key + "=" + std::to_string(count) + "\n";
  return text + "[Summary]\n" + summary;
}

// Spans whose File sections are large enough to be cut into ranges.
std::vector<std::vector<std::string>> ranged_spans() {
  constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
  std::mt19937 random(21);
  std::vector<std::vector<std::string>> spans;
  // Daily files sharing most keys.
  std::vector<std::string> daily;
  for (int d = 0; d < 30; ++d) daily.push_back(daily_file(random));
  spans.push_back(daily);
  // Keys that are prefixes of each other, and bytes above 0x7f.
  std::vector<std::string> prefixes, high;
  for (int f = 0; f < 12; ++f) {
    std::map<std::string, std::int32_t> nested, bytes;
    for (int k = 0; k < 3000; ++k) {
      nested[std::string(1 + random() % 40, 'a') + (random() % 3 == 0 ? "/" : "") + std::to_string(random() % 9)] =
          static_cast<std::int32_t>(random() % 5);
      std::string key(1 + random() % 12, '\0');
      for (char& c : key) c = static_cast<char>(random() % 3 == 0 ? 0x80 + random() % 128 : 'a' + random() % 3);
      if (key.find('=') == std::string::npos) bytes[key] = 1;
    }
    prefixes.push_back(with_file_section(nested));
    high.push_back(with_file_section(bytes));
  }
  spans.push_back(prefixes);
  spans.push_back(high);
  // Sums saturating across files, in file order.
  std::vector<std::string> saturating;
  const std::int32_t amounts[] = {Max, 1, -7, Min, Max, -1, Min, 3};
  for (int f = 0; f < 8; ++f) {
    std::map<std::string, std::int32_t> keys;
    for (int k = 0; k < 4000; ++k) keys["/same/" + std::to_string(k)] = amounts[(f + k) % 8];
    saturating.push_back(with_file_section(keys));
  }
  spans.push_back(saturating);
  // Files of few keys beside large ones, one without its File section, and
  // one ending in its File section without a last line feed.
  std::vector<std::string> mixed = daily;
  mixed[3] = "[Top 10 File]\n/k/1=1\n";
  mixed[4] = "[Top 10 Client]\npc=2\n[Summary]\nclean=2\n";
  mixed[5] = "[Top 10 File]\n/k/2=3\n/k/3=1";
  mixed[6] = "";
  spans.push_back(mixed);
  return spans;
}

// Merging the File section in key ranges on the workers gives the bytes,
// tops and outcomes of one merge on the calling thread, whatever the
// number of workers.
TEST(SummaryMergeTest, RangesOnWorkersGiveTheOneThreadBytes) {
  TempDir dir;
  const std::vector<std::vector<std::string>> spans = ranged_spans();
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const MergeRun expected = merge_run(spans[s], dir.path());
    ASSERT_EQ(expected.added.result, MergeResult::Merged) << s;
    for (const unsigned threads : {1u, 2u, 8u}) {
      WorkerPool workers(threads);
      const MergeRun run = merge_run(spans[s], dir.path(), {}, &workers);
      EXPECT_EQ(run.added, expected.added) << s << " on " << threads;
      EXPECT_EQ(run.outcomes, expected.outcomes) << s << " on " << threads;
    }
  }
}

// A file out of order gives up the ranged merge too, be it out of order
// within a range or only where one range meets the next; and a file
// failing in its File section is named.
TEST(SummaryMergeTest, RangesNoticeAFileOutOfOrderOrFailing) {
  TempDir dir;
  std::map<std::string, std::int32_t> keys;
  for (int k = 0; k < 6000; ++k) keys["/k/" + std::to_string(100000 + k)] = 1;
  const std::string good = with_file_section(keys);
  // The upper half of the keys, then the lower: in order but for one step.
  std::string halves = "[Top 10 File]\n";
  const std::string body = good.substr(good.find("/k/"), good.find("[Summary]") - good.find("/k/"));
  const std::size_t middle = body.find("\n", body.size() / 2) + 1;
  halves += body.substr(middle) + body.substr(0, middle);
  // One key of the end moved to the front.
  std::string moved = "[Top 10 File]\n/k/105999=1\n" + body;
  // The keys in order, then the first again at the very end.
  std::string again = "[Top 10 File]\n" + body + "/k/100000=1\n";
  for (const std::string& odd : {halves, moved, again}) {
    for (const std::size_t at : {0u, 4u, 9u}) {
      std::vector<std::string> texts(10, good);
      texts[at] = odd;
      for (const unsigned threads : {1u, 2u, 8u}) {
        WorkerPool workers(threads);
        EXPECT_EQ(merge_run(texts, dir.path(), {}, &workers).added.result, MergeResult::NotInOrder)
            << at << " on " << threads;
      }
    }
  }
  std::vector<std::string> texts(10, good);
  texts[7] = good.substr(0, good.find("/k/103000"));  // less than a pipe holds
  texts[8] = "[Top 10 File]\n/k/1=1\n";
  for (const unsigned threads : {1u, 2u, 8u}) {
    WorkerPool workers(threads);
    const MergeRun run = merge_run(texts, dir.path(), {7, 8}, &workers);
    EXPECT_EQ(run.added.result, MergeResult::ReadFailed) << threads;
    EXPECT_EQ(run.failed, 7u) << threads;
  }
}

// The File section merged in ranges is not read through first: its end is
// taken from the Summary section near the file's end, and the ranges'
// readers notice any line that reading it through would have, so that
// the run adds the files up one by one instead and ends with the same
// bytes. A file whose Summary section does not lie near its end is read
// through as before.
TEST(SummaryMergeTest, RangesNoticeWhatReadingTheFileSectionThroughWould) {
  TempDir dir;
  std::map<std::string, std::int32_t> keys;
  for (int k = 0; k < 6000; ++k) keys["/k/" + std::to_string(100000 + k)] = 1;
  const std::string good = with_file_section(keys);
  const auto inserted = [&](const std::string& lines) {
    std::string text = good;
    return text.insert(text.find("/k/103001="), lines);
  };
  std::string long_summary = "acterror=0\nclean=1\n";
  for (int k = 0; k < 500; ++k) long_summary += "zz" + std::to_string(10000 + k) + "=0\n";
  struct Case {
    std::string text;
    MergeResult ranged;
  };
  const Case cases[] = {
      {inserted("\n"), MergeResult::NotInOrder},
      {inserted("no equals sign\n"), MergeResult::NotInOrder},
      {inserted("[Top 10 Virus]\n"), MergeResult::NotInOrder},
      {inserted("[Summary]\nclean=1\n"), MergeResult::NotInOrder},
      {inserted("[Other]\n"), MergeResult::NotInOrder},
      {inserted("/k/103000" + std::string(5000, 'y') + "=1\n"), MergeResult::NotInOrder},
      {inserted("/k/103000" + std::string(9000, 'y') + "=1\n"), MergeResult::NotInOrder},
      {with_file_section(keys, long_summary), MergeResult::Merged},
      {good.substr(0, good.find("[Summary]") + 9), MergeResult::Merged},
      {good + "[Summary]\nclean=1\n", MergeResult::NotInOrder},
  };
  const auto ends_with = [&](const std::vector<std::string>& texts, const MergeRun& run) {
    return run.added.result == MergeResult::NotInOrder ? one_by_one(texts, dir.path()) : run.added;
  };
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    for (const std::size_t at : {0u, 9u}) {
      std::vector<std::string> texts(10, good);
      texts[at] = cases[c].text;
      const Added one_thread = ends_with(texts, merge_run(texts, dir.path()));
      for (const unsigned threads : {2u, 8u}) {
        WorkerPool workers(threads);
        const MergeRun run = merge_run(texts, dir.path(), {}, &workers);
        EXPECT_EQ(run.added.result, cases[c].ranged) << c << " at " << at << " on " << threads;
        EXPECT_EQ(ends_with(texts, run), one_thread) << c << " at " << at << " on " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace scanreport
