#include "common/html_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scanreport {
namespace {

std::string escaped(std::string_view text) {
  std::vector<char> room(escaped_bound(text.size()) + 64);
  return std::string(room.data(), put_escaped(room.data(), text));
}

// Special bytes are found a block at a time: the texts put them before,
// inside and after the first blocks.
TEST(HtmlEscapeTest, ReplacesTheFiveSpecialCharactersOnly) {
  EXPECT_EQ(escaped("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(escaped("plain \xff\x80 text;"), "plain \xff\x80 text;");
  EXPECT_EQ(escaped(""), "");
  EXPECT_EQ(escaped("&&"), "&amp;&amp;");
  const std::string plain(70, 'x');
  EXPECT_EQ(escaped(plain + "<"), plain + "&lt;");
  EXPECT_EQ(escaped(plain.substr(0, 63) + "'" + plain), plain.substr(0, 63) + "&#39;" + plain);
  EXPECT_EQ(escaped(plain + plain), plain + plain);
}

}  // namespace
}  // namespace scanreport
