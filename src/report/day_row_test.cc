#include "report/day_row.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace scanreport {
namespace {

using Entries = std::vector<std::pair<std::string, std::int32_t>>;

SortedCounts counted(const std::vector<std::string>& keys) {
  std::vector<std::string_view> views(keys.begin(), keys.end());
  SortedCounts counts;
  counts.count_keys(views);
  return counts;
}

Entries merged(const DayCounts& counts, DayCounts::Section section) {
  Entries entries;
  const std::unique_ptr<KeySource> keys = counts.merged(section);
  std::string_view key;
  std::int32_t count = 0;
  while (keys->next(key, count)) entries.emplace_back(key, count);
  return entries;
}

// Counts past their budget spill and merge back to what counts held in
// memory give; two days share one budget, and give it back when they go.
// The first day spills more runs than it writes to the file as they are,
// so the later ones are merged before they go.
TEST(DayCountsTest, CountsPastTheBudgetSpillAndMergeBackTheSame) {
  testing::TempDir dir;
  const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  CountBudget budget;
  budget.limit = 64 << 10;
  budget.runs_spilled_as_they_are = 128;
  std::mt19937 random(6);
  {
    DayCounts held;
    DayCounts spilled[2];
    spilled[0].spill_into(dir_fd, budget);
    spilled[1].spill_into(dir_fd, budget);
    constexpr int Batches = 400;
    for (int batch = 0; batch < Batches; ++batch) {
      std::vector<std::string> files, clients;
      for (int k = 0; k < 80; ++k) {
        files.push_back("/srv/" + std::to_string(random() % 20000) + std::string(random() % 40, 'x'));
        clients.push_back("pc" + std::to_string(random() % 50));
      }
      // The second day takes every other batch, and spends the budget too.
      std::vector<DayCounts*> takers = {&held, &spilled[0]};
      if (batch % 2 == 1) takers.push_back(&spilled[1]);
      for (DayCounts* counts : takers) {
        DayRowBatch rows;
        rows.files = counted(files);
        rows.clients = counted(clients);
        counts->absorb(rows);
      }
    }
    EXPECT_LE(budget.held, budget.limit);
    EXPECT_LT(spilled[0].files.size(), std::size_t{Batches}) << "runs went to the spill";
    for (const auto section : {DayCounts::Clients, DayCounts::Viruses, DayCounts::Files}) {
      EXPECT_EQ(merged(spilled[0], section), merged(held, section)) << section;
    }
    EXPECT_FALSE(spilled[0].spill_failed());
  }
  EXPECT_EQ(budget.held, 0u);
  ::close(dir_fd);
}

}  // namespace
}  // namespace scanreport
