#pragma once

#include <string>
#include <vector>

namespace scanreport::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() followed by "/" and `name`.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
// Joins lines, each followed by a line feed.
std::string lines(const std::vector<std::string>& each);
// The table rows a report.txt or quarantine.htm text holds: its checkboxes.
int table_rows_in(const std::string& text);

// A scan log of `count` lines over 11 to 13 March 2010, mostly in date
// order, mixing every result and action with what a log may hold besides:
// garbled and missing dates and fields, blank, empty and overlong lines,
// NUL bytes, text to escape, and lines of other days inside a day. The same
// seed gives the same bytes; the last line has no line feed.
std::string varied_log(unsigned seed, std::size_t count);

}  // namespace scanreport::testing
