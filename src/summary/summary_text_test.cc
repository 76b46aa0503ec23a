/*
 * Checks the summary file's writer and reader, each against literal text and the two against each
 * other. Writing goes through an OutputFile that is finished, then published, and only then read
 * back from its path. Reading parses a string into four tallies, which are flattened to text in
 * key order, so the order in which keys were added cannot affect a comparison. The last test feeds
 * the same keys to the section writer from one tally and from merged runs, and wants equal bytes
 * and an equal ranking.
 */
#include "summary/summary_text.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "reference/summary_files.h"
#include "reference/tallies.h"
#include "summary/ranking.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::lines;
using testing::list_dir;
using testing::read_file;
using testing::TempDir;

// One tally per section. Reading twice into the same object adds up, so a test that needs a clean
// start declares a new one.
struct Tallies {
  TallyMap clients;
  TallyMap viruses;
  TallyMap files;
  TallyMap summary;
};

// Gives "a=1 b=2" in key order, and an empty string for an empty tally. Keys are not escaped, so
// the text serves comparison only.
std::string entries_text(const TallyMap& tally) {
  std::string text;
  for (const RankedEntry& entry : tally_in_key_order(tally)) {
    if (!text.empty()) text += ' ';
    text += entry.key + "=" + std::to_string(entry.count);
  }
  return text;
}

// One line per tally, so a case shows at a glance where every amount went.
std::string dump(const Tallies& t) {
  return lines({"clients: " + entries_text(t.clients), "viruses: " + entries_text(t.viruses),
                "files: " + entries_text(t.files), "summary: " + entries_text(t.summary)});
}

// Each call makes its own SummaryLines, so a second call is a second file to the reader while the
// counts in `t` stay.
void read_into(Tallies& t, std::string_view text) {
  SummaryLines file(text);
  read_summary_text(t.clients, t.viruses, t.files, t.summary, file);
}

// Writes the file into `dir`, publishes it and gives its content.
std::string written_text(const RankedList& clients, const RankedList& viruses,
                         const RankedList& files, const TallyMap& summary,
                         const std::string& dir) {
  // The checks are EXPECT_ because the ASSERT_ forms return without a value, which compiles only
  // in a void function.
  OutputFile out;
  EXPECT_TRUE(write_summary_text(out, clients, viruses, files, summary, dir));
  EXPECT_TRUE(out.finish());
  EXPECT_TRUE(out.publish());
  return read_file(out.path());
}

// A file that can be read anywhere reads on from any line's start it is
// moved to, forward or back, after its end too; a file or a text alike.
TEST(SummaryTextTest, LinesReadOnFromWhereTheyAreMoved) {
  const std::string text = "[Top 10 File]\n/a=1\n/b=2\n[Summary]\nclean=3";
  const int fd = ::memfd_create("summary.txt", 0);
  // Writing leaves the descriptor at the end of the text. It is moved back to 0 before
  // SummaryLines takes it, as reading starts from, and offsets count from, where the descriptor
  // stands.
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  SummaryLines from_file{Fd(fd)};
  SummaryLines from_text{std::string_view(text)};
  for (SummaryLines* file : {&from_file, &from_text}) {
    ASSERT_TRUE(file->can_read_at());
    EXPECT_EQ(file->end_offset(), text.size());
    std::string_view line;
    ASSERT_TRUE(file->next(line));
    // A jump forward from offset 14, after the first line, to 24, past two entries that must not
    // be given.
    file->skip_to(text.find("[Summary]"));
    ASSERT_TRUE(file->next(line));
    EXPECT_EQ(line, "[Summary]");
    ASSERT_TRUE(file->next(line));
    EXPECT_EQ(line, "clean=3");
    EXPECT_FALSE(file->next(line));
    // The end has been reached here, so moving back to offset 19 must also make next give lines
    // again.
    file->skip_to(text.find("/b=2"));
    EXPECT_EQ(file->next_offset(), text.find("/b=2"));
    ASSERT_TRUE(file->next(line));
    EXPECT_EQ(line, "/b=2");
    // The offset counts the line feed: "/b=2" starts at 19 and takes five bytes with its feed,
    // which gives 24.
    EXPECT_EQ(file->next_offset(), text.find("[Summary]"));
  }
}

TEST(SummaryTextTest, RunWithoutDataWritesTheTwelveLineFile) {
  TempDir dir;
  TallyMap summary;
  seed_summary(summary);

  OutputFile out;
  ASSERT_TRUE(write_summary_text(out, {}, {}, {}, summary, dir.path() + "/"));
  // The directory was passed with a trailing slash and another is added, hence two in the path.
  // The system reads them as one, so the file is still found in `dir`.
  EXPECT_EQ(out.path(), dir.path() + "//summary.txt");
  ASSERT_TRUE(out.finish());
  ASSERT_TRUE(out.publish());

  // Three list titles without entries, the summary's title and eight categories make twelve lines.
  // The categories stand in key order, not in the order they are seeded, which begins with
  // "cured".
  EXPECT_EQ(read_file(dir.file("summary.txt")),
            lines({"[Top 10 Client]", "[Top 10 Virus]", "[Top 10 File]", "[Summary]",
                   "acterror=0", "clean=0", "cured=0", "deleted=0", "denied=0", "error=0",
                   "excluded=0", "quarantined=0"}));
}

TEST(SummaryTextTest, ListSectionsHoldEveryEntryNotTen) {
  TempDir dir;
  RankedList files;
  std::vector<std::string> expected = {"[Top 10 Client]", "[Top 10 Virus]", "[Top 10 File]"};
  for (int i = 1; i <= 25; ++i) {
    const std::string key = "/srv/f" + std::to_string(100 + i);
    // The counts cycle through -3 to 3, so the list is not ranked and holds zeros and negatives.
    // All must come out in the order given: the writer neither sorts nor filters.
    files.push_back({key, i % 7 - 3});
    expected.push_back(key + "=" + std::to_string(i % 7 - 3));
  }
  // The tally passed below is not seeded, so nothing follows this title: the writer adds no
  // categories of its own.
  expected.push_back("[Summary]");

  EXPECT_EQ(written_text({}, {}, files, TallyMap{}, dir.path()), lines(expected));
}

TEST(SummaryTextTest, AwkwardKeysReadBackIntoTheirOwnTallies) {
  Tallies input;
  // An empty key is written as "=5" and the key "=" as "==1". Both come back whole because the
  // reader cuts at the last equals sign.
  tally_add(input.clients, "", 5);
  tally_add(input.clients, "=", 1);
  tally_add(input.clients, "a=b", 3);
  tally_add(input.clients, "pc\x80\xff", -2);
  tally_add(input.viruses, "[Trojan]x", 7);
  // Written as "[Top 10 File]=2", which is an entry because it holds "=". Taken for a header, it
  // would send "[Trojan]x", the next key in order, to the files.
  tally_add(input.viruses, "[Top 10 File]", 2);
  tally_add(input.viruses, "[S", 1);
  tally_add(input.files, "/srv/a=b.txt", 3);
  tally_add(input.files, "/srv/x y", 2147483647);
  // The lowest 32-bit value is spelled as a subtraction because 2147483648 does not fit an int.
  // The 70000-byte key makes a long line that is still under MaxSummaryLine, so it must not be
  // passed over.
  tally_add(input.files, std::string(70000, 'L'), -2147483647 - 1);
  seed_summary(input.summary);
  tally_add(input.summary, "clean", 9);

  TempDir dir;
  const std::string text =
      written_text(tally_in_key_order(input.clients), tally_in_key_order(input.viruses),
                   tally_in_key_order(input.files), input.summary, dir.path());
  Tallies output;
  read_into(output, text);

  EXPECT_EQ(dump(output), dump(input));
}

TEST(SummaryTextTest, SeedingKeepsCountsAlreadyThere) {
  TallyMap summary;
  tally_add(summary, "clean", 4);
  seed_summary(summary);
  // The second call finds all eight keys present and must change nothing.
  seed_summary(summary);

  EXPECT_EQ(entries_text(summary),
            "acterror=0 clean=4 cured=0 deleted=0 denied=0 error=0 excluded=0 quarantined=0");
}

TEST(SummaryTextTest, OpeningInMissingDirectoryFailsAndCreatesNothing) {
  TempDir dir;
  TallyMap summary;
  seed_summary(summary);
  OutputFile out;

  EXPECT_FALSE(write_summary_text(out, {{"c", 1}}, {}, {}, summary, dir.file("missing")));
  EXPECT_FALSE(out.is_open());
  // The parent is listed, so a directory made on the way or a file left in it would show.
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// The four expected texts are in the form of entries_text: key order, single spaces, empty for a
// tally that got nothing.
struct ReadCase {
  const char* name;
  std::string text;
  std::string clients;
  std::string viruses;
  std::string files;
  std::string summary;
};

TEST(SummaryTextTest, ReaderCases) {
  // In the header cases positions count from 0 with the bracket. "[1234567" ends at index 7 and
  // selects nothing, so d joins c in the summary; "[1234567C" has its C at index 8 and selects the
  // clients. "[S234567C]" passes both tests, and the S at index 1 wins.
  const std::vector<ReadCase> cases = {
      {"blanks before the amount, junk after it", "[Summary]\nx= 12abc\n", "", "", "", "x=12"},
      {"amounts read like atoi",
       "[Summary]\na=\t\v\f\r -7\nb=+5\nc=-\nd=abc\ne=\nf=1 2\n", "", "", "",
       "a=-7 b=5 c=0 d=0 e=0 f=1"},
      {"header passing no test keeps the selection", "[Top 10 Virus]\nv=1\n[Other]\nw=2\n", "",
       "v=1 w=2", "", ""},
      {"short headers", "[Top 10 File]\n[Top]\na=1\n[\nb=1\n[S\nc=1\n[1234567\nd=1\n[1234567C\ne=1\n",
       "e=1", "", "a=1 b=1", "c=1 d=1"},
      {"second character S wins over ninth", "[x234567C]\nb=1\n[S234567C]\na=1\n", "b=1", "",
       "", "a=1"},
      {"entries before a selecting header are skipped",
       "a=1\n[Other]\nb=2\n[Top 10 Client]\nc=3\n", "c=3", "", "", ""},
      {"line cut at its last equals sign", "[Top 10 File]\n/srv/a=b.txt=3\n==4\n=5\n", "", "",
       "=5 /srv/a=b.txt=3 ==4", ""},
      {"bracketed line with equals sign is an entry",
       "[Top 10 Virus]\n[Top 10 Client]x=4\nv=1\n", "", "[Top 10 Client]x=4 v=1", "", ""},
      {"repeated keys and sections add up",
       "[Summary]\nk=2\n[Top 10 Client]\nk=1\n[Summary]\nk=3\n", "k=1", "", "", "k=5"},
      {"empty text", "", "", "", "", ""},
      {"empty lines", "\n\n[Summary]\n\nk=1\n\n", "", "", "", "k=1"},
      {"last line without line feed", "[Summary]\nk=1\nj=2", "", "", "", "j=2 k=1"},
      {"carriage returns", "[Summary]\r\nk=1\r\n", "", "", "", "k=1"},
      {"lines without equals sign are skipped",
       "[Top 10 Client]\n12\njunk\nxS\n        V\nk=1\n", "k=1", "", "", ""},
      {"amounts clamp to 32 bits",
       "[Summary]\nhi=99999999999\nlo=-99999999999\nedge=2147483648\nneg=-2147483648\n"
       "zeros=0000000000000000000001\nhuge=184467440737095516161844674407370955161\n",
       "", "", "",
       "edge=2147483647 hi=2147483647 huge=2147483647 lo=-2147483648 neg=-2147483648 zeros=1"},
      {"sums saturate", "[Summary]\nk=2147483647\nk=1\nm=-2147483648\nm=-1\n", "", "", "",
       "k=2147483647 m=-2147483648"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Tallies t;
    read_into(t, c.text);
    EXPECT_EQ(dump(t), lines({"clients: " + c.clients, "viruses: " + c.viruses,
                              "files: " + c.files, "summary: " + c.summary}));
  }
}

TEST(SummaryTextTest, EachFileAddsToWhatIsAlreadyCounted) {
  Tallies t;
  seed_summary(t.summary);
  tally_add(t.summary, "clean", 4);
  // Read twice on top of clean=4, this gives 4+3+3=10 for clean, 2 for error and 4 for pc1.
  const std::string day = "[Top 10 Client]\npc1=2\n[Summary]\nclean=3\nerror=1\n";

  read_into(t, day);
  read_into(t, day);

  EXPECT_EQ(dump(t), lines({"clients: pc1=4", "viruses: ", "files: ",
                            "summary: acterror=0 clean=10 cured=0 deleted=0 denied=0 error=2 "
                            "excluded=0 quarantined=0"}));
}

TEST(SummaryTextTest, EachFileStartsWithNothingSelected) {
  Tallies t;
  read_into(t, "[Top 10 Client]\na=1\n");
  // The tallies are kept from the first read but its selection is not, so b has no section and is
  // skipped.
  read_into(t, "b=2\n");

  EXPECT_EQ(dump(t), lines({"clients: a=1", "viruses: ", "files: ", "summary: "}));
}

// Runs merged write their section in key order and choose the top as a
// tally of every key would.
TEST(SummaryTextTest, MergedRunsWriteTheSectionATallyWrites) {
  TempDir dir;
  // The seed is fixed, so every run of the test draws the same keys and the tie checked at the end
  // stays.
  std::mt19937 random(21);
  std::vector<SortedCounts> runs(40);
  TallyMap all;
  for (SortedCounts& run : runs) {
    std::vector<std::string> keys;
    // 48000 draws from 30000 numbers make keys repeat within a run and across runs, so the merge
    // has counts to add. Every seventh key gets "/x", which can make one key a prefix of another.
    for (int i = 0; i < 1200; ++i) keys.push_back("/srv/" + std::to_string(random() % 30000) + (i % 7 == 0 ? "/x" : ""));
    for (const std::string& key : keys) tally_add(all, key, 1);
    // The views point into `keys`, which ends with this pass of the loop, while the runs are read
    // only later, in the merge.
    std::vector<std::string_view> views(keys.begin(), keys.end());
    run.count_keys(views);
  }
  std::string written[2];
  RankedList ranked[2];
  for (const bool merged : {false, true}) {
    OutputFile out;
    ASSERT_TRUE(out.open(dir.file("section.txt")));
    TopTen top;
    if (merged) {
      // The vector is built whole before addresses are taken, since growing it could move the
      // sources and leave the pointers dangling. Runs, sources and pointers all outlive the merge.
      std::vector<RunSource> sources(runs.begin(), runs.end());
      std::vector<KeySource*> pointers;
      for (RunSource& source : sources) pointers.push_back(&source);
      KeyMerge merge(pointers);
      write_section(out, "Top 10 File", merge, &top);
    } else {
      TallyKeys keys(all);
      write_section(out, "Top 10 File", keys, &top);
    }
    ASSERT_TRUE(out.finish());
    ASSERT_TRUE(out.publish());
    // False and true index 0 and 1. Both passes publish to the same path, so the content is taken
    // before the next pass replaces it.
    written[merged] = read_file(dir.file("section.txt"));
    ranked[merged] = top.ranked();
  }
  EXPECT_EQ(written[1], written[0]);
  EXPECT_EQ(ranked[1], ranked[0]);
  EXPECT_EQ(ranked[0].size(), 11u) << "ties at the tenth count keep an eleventh";
}

}  // namespace
}  // namespace scanreport
