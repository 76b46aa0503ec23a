/*
 * Checks the two functions of the metrics file that make text from values alone, so no test here
 * touches a summary or writes a file. The first test feeds raw names to label_value, the second
 * gives metrics_text figures set by hand and compares its whole output, then looks at the output
 * without a day.
 */
#include "report/metrics_file.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace scanreport {
namespace {

using testing::lines;

TEST(MetricsFileTest, LabelValuesAreEscapedAndMadeUtf8) {
  using namespace std::string_literals;
  // The cases cover a plain name, the three escaped characters, a byte that is never valid UTF-8,
  // and a cut sequence after a whole one: c3 a9 stays while the last c3 becomes U+FFFD. The last
  // case needs the s suffix, as a plain literal would end at its NUL.
  const struct {
    std::string text;
    std::string label;
  } cases[] = {
      {"Plain.A", "Plain.A"},
      {"a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
      {"\xff", "\xef\xbf\xbd"},
      {"caf\xc3\xa9\xc3", "caf\xc3\xa9\xef\xbf\xbd"},
      {"tab\tnul\0"s, "tab\tnul\0"s},
  };
  for (const auto& c : cases) EXPECT_EQ(label_value(c.text), c.label) << c.text;
}

TEST(MetricsFileTest, TextHoldsGaugesOnlyAndTheDayOnlyWhenThereIsOne) {
  // The date itself stays 0, because metrics_text prints only the start time.
  DayFigures day;
  day.start_time = 1268352000;
  // In MetricOutcomes order. The 4 is the sum of the four ones after it, set by hand since
  // metrics_text adds nothing up.
  day.files = {5, 4, 1, 1, 1, 1, 2, 3, 6};
  // The second name is already escaped, as read_day_figures leaves it, and must come out
  // unchanged.
  day.viruses = {{"Eicar", 3}, {"Quo\\\"te", 1}};
  // .25 and .125 are exact in binary, so the three printed decimals involve no rounding.
  RunFigures run{true, 1268438400.25, 0.125, 0};
  EXPECT_EQ(metrics_text(&day, run),
            lines({"# HELP scanreport_day_files Files of the newest day reported, by outcome; infected is "
                   "quarantined, deleted, denied and acterror together.",
                   "# TYPE scanreport_day_files gauge",
                   "scanreport_day_files{outcome=\"clean\"} 5",
                   "scanreport_day_files{outcome=\"infected\"} 4",
                   "scanreport_day_files{outcome=\"quarantined\"} 1",
                   "scanreport_day_files{outcome=\"deleted\"} 1",
                   "scanreport_day_files{outcome=\"denied\"} 1",
                   "scanreport_day_files{outcome=\"acterror\"} 1",
                   "scanreport_day_files{outcome=\"cured\"} 2",
                   "scanreport_day_files{outcome=\"error\"} 3",
                   "scanreport_day_files{outcome=\"excluded\"} 6",
                   "# HELP scanreport_day_start_timestamp_seconds Start of the newest day reported, local midnight.",
                   "# TYPE scanreport_day_start_timestamp_seconds gauge",
                   "scanreport_day_start_timestamp_seconds 1268352000",
                   "# HELP scanreport_day_virus_files Infected files of the newest day reported, for its ten first "
                   "viruses.",
                   "# TYPE scanreport_day_virus_files gauge",
                   "scanreport_day_virus_files{virus=\"Eicar\"} 3",
                   "scanreport_day_virus_files{virus=\"Quo\\\"te\"} 1",
                   "# HELP scanreport_run_end_timestamp_seconds When the last run ended.",
                   "# TYPE scanreport_run_end_timestamp_seconds gauge",
                   "scanreport_run_end_timestamp_seconds 1268438400.250",
                   "# HELP scanreport_run_success Whether the last run succeeded (1) or failed (0).",
                   "# TYPE scanreport_run_success gauge",
                   "scanreport_run_success 1",
                   "# HELP scanreport_run_duration_seconds How long the last run took.",
                   "# TYPE scanreport_run_duration_seconds gauge",
                   "scanreport_run_duration_seconds 0.125",
                   "# HELP scanreport_run_failed_day_reports Day reports the last run could not write.",
                   "# TYPE scanreport_run_failed_day_reports gauge",
                   "scanreport_run_failed_day_reports 0"}));
  const std::string without_day = metrics_text(nullptr, RunFigures{false, 1.0, 2.0, 1});
  // The bare prefix would also be found in a # HELP or # TYPE line, so the day's gauges must be
  // gone altogether.
  EXPECT_EQ(without_day.find("scanreport_day_"), std::string::npos);
  // The line feed in front ties the match to a sample line, as the name also stands in the comment
  // lines above it.
  EXPECT_NE(without_day.find("\nscanreport_run_success 0\n"), std::string::npos);
  EXPECT_NE(without_day.find("\nscanreport_run_failed_day_reports 1\n"), std::string::npos);
}

}  // namespace
}  // namespace scanreport
