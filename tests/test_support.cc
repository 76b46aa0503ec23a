/*
 * Gives tests their files on disk and their log input. A TempDir makes a directory whose path
 * comes from its file(), and the free functions write, read and list files by path without sharing
 * any state. varied_log builds its text in memory from a seeded generator, one line per pass, by
 * composing a well-formed line and then sometimes spoiling it.
 */
#include "test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace scanreport::testing {

// An unset or empty TMPDIR falls back to /tmp. mkdtemp fills in the X's in place, so path_ is set
// only after it succeeds.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/scanreport-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, since an exception leaving a
  // destructor would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

int table_rows_in(const std::string& text) {
  int rows = 0;
  for (std::size_t at = text.find("id='chk_sel_"); at != std::string::npos; at = text.find("id='chk_sel_", at + 1)) ++rows;
  return rows;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string lines(const std::vector<std::string>& each) {
  std::string joined;
  for (const auto& line : each) joined += line + "\n";
  return joined;
}

std::string varied_log(unsigned seed, std::size_t count) {
  std::mt19937 random(seed);
  const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  const std::vector<std::string> hosts = {"pc1,,10.0.0.1", "pc&2,,10.0.0.2", "<b>,,::1", " pc4 ,,10.0.0.4", "pc5,,"};
  const std::vector<std::string> files = {"/home/u/a.doc", "/srv/x&y/<z>.exe", "/tmp/it's \"q\".txt", "/a/b/",
                                          "C:\\dir\\f.com", "/", "/home/u/a.doc"};
  const std::vector<std::string> results = {
      "CLEAN,,", "CLEAN,,", "CLEAN,,", "INFECTED,,QUARANTINED,,Eicar,,", "INFECTED,,DELETED,,W32.X&Y,,",
      "INFECTED,,ACCESS DENIED,,V<1>,,", "INFECTED,,ACTION ERROR,,V'2',,", "CURED,,Cv,,", "ERROR,,read failed,,",
      "EXCLUDED,,by rule,,", "infected,,quarantined,,lower,,", "ODD,,"};
  std::string log;
  int day = 11;
  for (std::size_t i = 0; i < count; ++i) {
    // With a count of 300, a line has a 1 in 101 chance of moving to the next day. The + 1 keeps
    // the divisor above zero for counts under 3.
    if (day < 13 && random() % (count / 3 + 1) == 0) ++day;
    const std::string date = (day < 10 ? "0" : "") + std::to_string(day) + "-03-2010";
    std::string line = "1,," + date + ",,10:0" + std::to_string(random() % 10) + ":00,," + pick(hosts) + ",," +
                       pick(results) + pick(files);
    // Ten of the 40 values spoil the line, so about three lines in four stay regular.
    switch (random() % 40) {
      case 0: line = "1,,31-02-2010,,10:00:00,,pc1,,10.0.0.1,,CLEAN,,/garbled"; break;
      case 1: line = ""; break;
      case 2: line = "   \t"; break;
      // 2027 letters and a separator put the date at offsets 2029 to 2038, and the whole line is
      // 2045 bytes long.
      case 3: line = std::string(2047 - 20, 'a') + ",," + date + ",,x,,y"; break;
      case 4: line.append(2048 + random() % 3000, 'L'); break;
      case 5: line[random() % line.size()] = '\0'; break;
      case 6:
        // The neighbouring day can be 10 or 14, outside the range that day itself takes.
        line = "1,," + std::to_string(day + (random() % 2 ? 1 : -1)) + "-03-2010,,09:00:00,,pc9,,1.1.1.1,,CLEAN,,/o";
        break;
      case 7: line = "  " + line + " \t"; break;
      case 8: line += ",,/var/quarantine/q&" + std::to_string(i); break;
      case 9: line = "no separators at all"; break;
      default: break;
    }
    log += line;
    if (i + 1 < count) log += '\n';
  }
  return log;
}

}  // namespace scanreport::testing
