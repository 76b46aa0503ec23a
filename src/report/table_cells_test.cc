#include "report/table_cells.h"

#include <gtest/gtest.h>

#include "common/html_escape.h"

namespace scanreport {
namespace {

TEST(BaseNameTest, DropsTrailingSlashesAndKeepsBackslashes) {
  struct Case { const char* path; const char* base; };
  const Case cases[] = {
      {"/home/u/a.doc", "a.doc"}, {"/home/u/dir/", "dir"}, {"/var/quar/dir//", "dir"},
      {"a.doc", "a.doc"},         {"C:\\q\\b.exe", "C:\\q\\b.exe"}, {"/", "/"},
      {"///", "/"},               {"/top", "top"},
  };
  for (const Case& c : cases) EXPECT_EQ(base_name(c.path), c.base) << c.path;
}

TEST(HtmlEscapeTest, ReplacesTheFiveSpecialCharactersOnly) {
  EXPECT_EQ(html_escaped("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(html_escaped("plain \xff\x80 text;"), "plain \xff\x80 text;");
  EXPECT_EQ(html_escaped(""), "");
  EXPECT_EQ(html_escaped("&&"), "&amp;&amp;");
}

}  // namespace
}  // namespace scanreport
