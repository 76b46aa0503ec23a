#include "scanlog/log_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scanlog/line_dates.h"
#include "scanlog/scan_record.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::TempDir;
using testing::varied_log;
using testing::write_file;

// What a scan gave each day: the lines its rows took, whichever way they
// came, and how its reading ended.
struct DayRead {
  std::string lines;
  bool begun = false;
  bool ended = false;
  bool has_data = false;
  bool operator==(const DayRead&) const = default;
};

std::ostream& operator<<(std::ostream& os, const DayRead& read) {
  return os << (read.begun ? "begun " : "") << (read.ended ? "ended " : "") << (read.has_data ? "with data " : "")
            << read.lines.size() << " bytes: " << read.lines.substr(0, 200);
}

// Keeps each day's lines: as the scan gives them, or those of a chunk made
// ahead, the lines with the day's row date.
class LinesSink final : public DaySink, public RowMaker {
 public:
  std::map<DateStamp, DayRead> days;
  DateStamp stop_at_end_of = 0;

  std::unique_ptr<MadeAhead> room() const override { return std::make_unique<Made>(); }
  void make(const LogChunk& chunk, DateStamp day, MadeAhead& made) const override {
    std::string& lines = static_cast<Made&>(made).lines;
    lines.clear();
    for_each_line(chunk, [&](const LogLine& line) {
      if (!line.overlong && row_date(line.text) == day) lines += std::string(line_text(line.text)) + "\n";
      return true;
    });
  }
  bool begin(DateStamp day) override {
    days[day].begun = true;
    return true;
  }
  void lines(DateStamp day, std::span<const std::string_view> lines) override {
    for (const std::string_view line : lines) days[day].lines += std::string(line_text(line)) + "\n";
  }
  void lines(DateStamp day, MadeAhead& made) override { days[day].lines += static_cast<Made&>(made).lines; }
  bool finish(DateStamp day, bool has_data) override {
    days[day].ended = true;
    days[day].has_data = has_data;
    return day != stop_at_end_of;
  }

 private:
  struct Made final : MadeAhead {
    std::string lines;
  };
};

// A stream that gives a text, a few bytes at a time.
class TextStream final : public StreamPart {
 public:
  explicit TextStream(std::string text) : text_(std::move(text)) {}
  long read(char* out, std::size_t size) override {
    const std::size_t n = std::min({size, text_.size() - at_, std::size_t{5}});
    text_.copy(out, n, at_);
    at_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// A log made of parts, each a file of its own, or, read as `streams`, a
// stream each.
class PartsLog {
 public:
  explicit PartsLog(const std::vector<std::string>& parts, bool streams = false) : parts_(parts), streams_(streams) {
    for (std::size_t p = 0; p < parts.size(); ++p) {
      paths_.push_back(dir_.file("part" + std::to_string(p)));
      write_file(paths_.back(), parts[p]);
    }
  }

  // A source of every part.
  void open(LogSource& source, const ReadPlan& plan) const {
    for (std::size_t p = 0; p < paths_.size(); ++p) {
      if (streams_) {
        // A text never waits for a writer: a threaded plan reads it ahead.
        source.add_stream(std::make_unique<TextStream>(parts_[p]), false);
        continue;
      }
      const int fd = ::open(paths_[p].c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      source.add_file(Fd(fd), static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END)));
    }
    source.start(plan);
  }

 private:
  TempDir dir_;
  std::vector<std::string> parts_;
  bool streams_;
  std::vector<std::string> paths_;
};

// The day as a scan of it alone reads it.
DayRead read_alone(const PartsLog& log, DateStamp day, const ReadPlan& plan) {
  LogSource source;
  log.open(source, plan);
  LinesSink sink;
  const ScanOutcome outcome = scan_log(source, day, day, &sink, &sink);
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.has_data, sink.days[day].has_data);
  return sink.days[day];
}

const std::vector<ReadPlan> Plans = {ReadPlan{1, 1 << 16, 1}, ReadPlan{3, 97, 7}, ReadPlan{4, 4096, 10},
                                     ReadPlan{2, 13, 3}};

// Days of varied logs, in one pass, each read as a scan of that day alone
// reads it: days without lines, days with forged lines of other days inside
// them, chunks of any size on any threads.
TEST(ScanDaysTest, EachDayIsReadAsAScanOfItAlone) {
  const std::vector<DateStamp> each = {20100310, 20100311, 20100312, 20100313, 20100314};
  for (const unsigned seed : {1u, 2u, 3u}) {
    const PartsLog log({varied_log(seed, 1500)});
    for (const ReadPlan& plan : Plans) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", chunks of " + std::to_string(plan.chunk_size));
      LogSource source;
      log.open(source, plan);
      LinesSink sink;
      const ScanOutcome outcome = scan_days(source, each, sink, &sink);
      EXPECT_FALSE(outcome.failed || outcome.stopped);
      for (const DateStamp day : each) {
        EXPECT_EQ(sink.days[day], read_alone(log, day, plan)) << day;
        EXPECT_TRUE(sink.days[day].ended) << day;
      }
      EXPECT_TRUE(sink.days[20100312].has_data);
    }
  }
}

// Every part is every day's to see: a day's line in an older part, forged
// or not, is a row of it, in log order, and a part that begins inside a
// line of the part before joins that line as the log's bytes do.
TEST(ScanDaysTest, EveryPartIsEveryDaysToSee) {
  const std::string older = "1,,11-03-2010,,10:00:00,,pc1,,10.0.0.1,,CLEAN,,/a\n"
                            "1,,12-03-2010,,10:00:00,,pc1,,10.0.0.1,,CLEAN,,/forged\n1,,12-03-2010,,10:30";
  const std::string newer = ":00,,pc1,,10.0.0.1,,CLEAN,,/joined\n"
                            "1,,12-03-2010,,11:00:00,,pc1,,10.0.0.1,,CLEAN,,/b\n"
                            "1,,13-03-2010,,11:00:00,,pc1,,10.0.0.1,,CLEAN,,/c\n";
  for (const bool streams : {false, true}) {
    const PartsLog log({older, newer}, streams);
    for (const ReadPlan& plan : Plans) {
      LogSource source;
      log.open(source, plan);
      const DateStamp days[] = {20100311, 20100312, 20100313};
      LinesSink sink;
      const ScanOutcome outcome = scan_days(source, days, sink, &sink);
      EXPECT_FALSE(outcome.failed || outcome.stopped);
      for (const DateStamp day : days) EXPECT_EQ(sink.days[day], read_alone(log, day, plan)) << day;
      EXPECT_EQ(sink.days[20100312].lines,
                "1,,12-03-2010,,10:00:00,,pc1,,10.0.0.1,,CLEAN,,/forged\n"
                "1,,12-03-2010,,10:30:00,,pc1,,10.0.0.1,,CLEAN,,/joined\n"
                "1,,12-03-2010,,11:00:00,,pc1,,10.0.0.1,,CLEAN,,/b\n");
    }
  }
}

// Without a row maker every line of a day comes one by one, and the day
// reads as with one.
TEST(ScanDaysTest, WithoutAMakerEveryLineComesOneByOne) {
  const PartsLog log({varied_log(5, 1500)});
  const DateStamp days[] = {20100311, 20100312, 20100313};
  for (const ReadPlan& plan : Plans) {
    LogSource source;
    log.open(source, plan);
    LinesSink sink;
    const ScanOutcome outcome = scan_days(source, days, sink);
    EXPECT_FALSE(outcome.failed || outcome.stopped);
    for (const DateStamp day : days) EXPECT_EQ(sink.days[day], read_alone(log, day, plan)) << day;
    EXPECT_FALSE(sink.days[20100312].lines.empty());
  }
}

// A sink that gives false at the end of a day stops the scan there: the
// days after it are not ended.
TEST(ScanDaysTest, TheSinkStopsTheScan) {
  const PartsLog log({varied_log(4, 2000)});
  LogSource source;
  log.open(source, ReadPlan{3, 512, 7});
  const DateStamp days[] = {20100311, 20100312, 20100313};
  LinesSink sink;
  sink.stop_at_end_of = 20100311;
  const ScanOutcome outcome = scan_days(source, days, sink, &sink);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_TRUE(sink.days[20100311].ended);
  EXPECT_FALSE(sink.days[20100313].ended);
}

}  // namespace
}  // namespace scanreport
