/*
 * Checks that JSON made on the second thread equals the JSON made from the whole text at once,
 * however the text is cut, and that one object can be abandoned and started again. The expected
 * bytes come from write_summary_json with the same heading.
 */
#include "summary/summary_json_behind.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "reference/summary_files.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::read_file;
using testing::TempDir;

const SummaryJsonHeading Heading{true, 20100301, 20100331, true};

std::string json_in_one_piece(const std::string& text) {
  TempDir dir;
  OutputFile out;
  EXPECT_TRUE(out.open(dir.path() + "/whole.json"));
  SummaryLines lines(text);
  EXPECT_TRUE(write_summary_json(out, lines, Heading));
  EXPECT_TRUE(out.publish());
  return read_file(out.path());
}

// The pieces cut anywhere, one byte to many lines long, some lines longer
// than several pieces: the blocks made apart give the JSON of the whole.
TEST(SummaryJsonBehindTest, PiecesCutAnywhereGiveTheJsonOfTheWholeText) {
  std::mt19937 random(7);
  std::string text = "stray=1\n[Top 10 Client]\n";
  for (int i = 0; i < 1200; ++i) {
    // The byte 0xff makes each of these names invalid UTF-8, so they become byte arrays. Every
    // 97th is over 5000 bytes, more than one EscapeStep and more than a piece of up to 300 bytes.
    text += "client" + std::to_string(i) + (i % 97 == 0 ? std::string(5000, 'x') : "") + "\\\"\xff=" +
            std::to_string(i) + "\n";
    // The Virus header comes after the File header and is skipped, so entries 401 to 800 all go to
    // "files" and "viruses" stays empty.
    if (i == 400) text += "[Top 10 File]\n[Top 10 Virus]\n";
    if (i == 800) text += "[Summary]\n\n";
  }
  text += "last=5";  // no line feed
  const std::string wanted = json_in_one_piece(text);
  for (const std::size_t largest : {std::size_t{1}, std::size_t{7}, std::size_t{300}, std::size_t{70000}}) {
    SCOPED_TRACE(largest);
    TempDir dir;
    OutputFile out;
    ASSERT_TRUE(out.open(dir.path() + "/behind.json"));
    SummaryJsonBehind behind;
    behind.start(out, Heading);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t size = std::min<std::size_t>(1 + random() % largest, text.size() - at);
      behind.take(std::string_view(text).substr(at, size));
      at += size;
    }
    behind.end();
    ASSERT_TRUE(out.publish());
    // Compared as a bool, so that a mismatch does not print both long texts.
    EXPECT_TRUE(read_file(out.path()) == wanted);
  }
}

TEST(SummaryJsonBehindTest, AbandonedMidwayStopsAndStartsAfresh) {
  TempDir dir;
  OutputFile out;
  ASSERT_TRUE(out.open(dir.path() + "/summary.json"));
  SummaryJsonBehind behind;
  behind.start(out, Heading);
  behind.take("[Top 10 Client]\na=1\nb=");
  // This joins the thread, which may still be writing into `out`, so it must come before the
  // discard. The cut line "b=" must not reach the second run.
  behind.abandon();
  out.discard();
  ASSERT_TRUE(out.open(dir.path() + "/summary.json"));
  behind.start(out, Heading);
  behind.take("[Summary]\nclean=2\n");
  behind.end();
  ASSERT_TRUE(out.publish());
  EXPECT_EQ(read_file(out.path()), json_in_one_piece("[Summary]\nclean=2\n"));
}

}  // namespace
}  // namespace scanreport
