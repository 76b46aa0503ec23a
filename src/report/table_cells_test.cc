/*
 * Checks base_name against a table of paths, with trailing slashes, bare roots and backslashes
 * among them.
 */
#include "report/table_cells.h"

#include <gtest/gtest.h>

namespace scanreport {
namespace {

TEST(BaseNameTest, DropsTrailingSlashesAndKeepsBackslashes) {
  struct Case { const char* path; const char* base; };
  const Case cases[] = {
      {"/home/u/a.doc", "a.doc"}, {"/home/u/dir/", "dir"}, {"/var/quar/dir//", "dir"},
      {"a.doc", "a.doc"},         {"C:\\q\\b.exe", "C:\\q\\b.exe"}, {"/", "/"},
      {"///", "/"},               {"/top", "top"},
  };
  // base_name gives a string_view, so characters are compared, not pointers.
  for (const Case& c : cases) EXPECT_EQ(base_name(c.path), c.base) << c.path;
}

}  // namespace
}  // namespace scanreport
