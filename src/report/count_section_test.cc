#include "report/count_section.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace scanreport {
namespace {

using testing::read_file;
using testing::TempDir;

SortedCounts run_of(const std::vector<std::pair<std::string, std::int32_t>>& entries) {
  SortedCounts run;
  run.take_counted(
      entries.size(), [&](std::size_t i) { return std::string_view(entries[i].first); },
      [&](std::size_t i) { return entries[i].second; });
  return run;
}

struct Written {
  std::string text;
  RankedList top;
  std::string json;
};

// The section, between a line before it and a section after it, as
// summary.txt and as the summary.json made from it.
Written section_of(const DayCounts& counts, unsigned threads) {
  TempDir dir;
  OutputFile out, json_file;
  EXPECT_TRUE(out.open(dir.file("summary.txt")));
  EXPECT_TRUE(json_file.open(dir.file("summary.json")));
  SummaryJsonBehind json;
  json.start(json_file, SummaryJsonHeading{false, 20100312, 20100312, true});
  out.copy_to(&json);
  out.write("[Top 10 Virus]\nV.A=1\n");
  TopTen top;
  WorkerPool workers(threads);
  write_count_section(out, "Top 10 File", counts, DayCounts::Files, top, threads > 1 ? &workers : nullptr, &json);
  out.write("[Summary]\nCLEAN=3\n");
  EXPECT_TRUE(out.finish());
  out.copy_to(nullptr);
  json.end();
  EXPECT_TRUE(out.publish());
  EXPECT_TRUE(json_file.publish());
  return Written{read_file(dir.file("summary.txt")), top.ranked(), read_file(dir.file("summary.json"))};
}

void expect_same_in_ranges(const DayCounts& counts) {
  const Written one = section_of(counts, 1);
  for (const unsigned threads : {2u, 3u, 8u}) {
    const Written ranged = section_of(counts, threads);
    EXPECT_EQ(ranged.text, one.text) << threads << " threads";
    EXPECT_EQ(ranged.json, one.json) << threads << " threads";
    ASSERT_EQ(ranged.top.size(), one.top.size()) << threads << " threads";
    for (std::size_t i = 0; i < one.top.size(); ++i) {
      EXPECT_EQ(ranged.top[i].key, one.top[i].key) << threads << " threads, place " << i;
      EXPECT_EQ(ranged.top[i].count, one.top[i].count) << threads << " threads, place " << i;
    }
  }
}

// Keys that many runs share, keys that are prefixes of others and keys
// with bytes above 0x7f: however the ranges fall, every key is written
// once with the sum of all its counts, and the top ten ranks as one merge
// ranks it.
TEST(CountSectionTest, RangesWriteWhatOneMergeWrites) {
  std::mt19937 random(7);
  DayCounts counts;
  for (int r = 0; r < 60; ++r) {
    std::vector<std::pair<std::string, std::int32_t>> entries;
    std::vector<std::string> seen;
    for (int i = 0; i < 600; ++i) {
      const unsigned n = random() % 3000;
      std::string key = "/srv/share/" + std::to_string(n % 7) + "/file_" + std::to_string(n);
      if (n % 11 == 0) key.resize(key.size() - 1);  // a prefix of another key
      if (n % 13 == 0) key += "\xe9t\xc3\xa9";
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      entries.emplace_back(key, static_cast<std::int32_t>(1 + random() % 40));
    }
    counts.files.push_back(run_of(entries));
  }
  expect_same_in_ranges(counts);
}

// A key in every run, whose counts add up past the largest count, saturates
// once, wherever the ranges begin.
TEST(CountSectionTest, AKeyInEveryRunSaturatesOnce) {
  DayCounts counts;
  constexpr std::int32_t Large = std::numeric_limits<std::int32_t>::max() / 3;
  for (int r = 0; r < 40; ++r) {
    std::vector<std::pair<std::string, std::int32_t>> entries{{"/common", Large}};
    for (int i = 0; i < 500; ++i) entries.emplace_back("/run" + std::to_string(r) + "/" + std::to_string(i), 1);
    counts.files.push_back(run_of(entries));
  }
  expect_same_in_ranges(counts);
  const std::string text = section_of(counts, 8).text;
  EXPECT_NE(text.find("\n/common=2147483647\n"), std::string::npos);
  EXPECT_NE(section_of(counts, 8).json.find("{\"name\": \"/common\", \"count\": 2147483647}"), std::string::npos);
}

TEST(CountSectionTest, FewOrNoKeysAreWrittenWhole) {
  constexpr std::string_view Before = "[Top 10 Virus]\nV.A=1\n", After = "[Summary]\nCLEAN=3\n";
  DayCounts none;
  EXPECT_EQ(section_of(none, 8).text, std::string(Before) + "[Top 10 File]\n" + std::string(After));
  DayCounts few;
  few.files.push_back(run_of({{"/a", 2}, {"/b", 1}}));
  few.files.push_back(run_of({{"/a", 1}}));
  EXPECT_EQ(section_of(few, 8).text, std::string(Before) + "[Top 10 File]\n/a=3\n/b=1\n" + std::string(After));
}

}  // namespace
}  // namespace scanreport
