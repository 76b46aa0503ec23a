#include "report/existing_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include <string>
#include <string_view>

#include "common/descriptor_io.h"

namespace scanreport {
namespace {

constexpr const char* DayRows = "report.txt";
constexpr const char* QuarantineRows = "quarantine.htm";

// The first bytes of a file of the directory, empty when there is none (a
// missing file, no regular file, one not root's or with a second link);
// false when it could not be read.
bool start_of(const Directory& dir, const char* name, std::size_t most, std::string& bytes) {
  bytes.clear();
  Fd fd;
  const Reached reached = dir.open_for_reading(name, fd);
  if (reached == Reached::NotOwnedByRoot || reached == Reached::Linked) return true;
  if (reached != Reached::Yes) return false;
  if (!fd.is_open()) return true;
  bytes.resize(most);
  const long n = pread_some(fd.get(), bytes.data(), most, 0);
  if (n < 0) return false;
  bytes.resize(static_cast<std::size_t>(n));
  return true;
}

constexpr std::string_view RowMark = "id='chk_sel_";

// The number of the last row of a table file, -1 when it has none, or
// NoAnswer when the file could not be read. Log text is escaped, so the
// mark is found only where a row begins; the last row begins within its
// tail, since a row is shorter than the tail read.
constexpr std::int64_t NoAnswer = -2;
std::int64_t last_row_number(const Directory& dir, const char* name) {
  Fd fd;
  const Reached reached = dir.open_for_reading(name, fd);
  if (reached == Reached::NotOwnedByRoot || reached == Reached::Linked) return -1;
  if (reached != Reached::Yes) return NoAnswer;
  if (!fd.is_open()) return -1;
  struct stat status;
  std::int64_t number = -1;
  if (::fstat(fd.get(), &status) != 0) number = NoAnswer;
  if (number != NoAnswer) {
    constexpr std::size_t Tail = std::size_t{1} << 17;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t from = size > Tail ? size - Tail : 0;
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    const long n = pread_some(fd.get(), tail.data(), tail.size(), from);
    if (n < 0) number = NoAnswer;
    tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t mark = number == NoAnswer ? std::string::npos : tail.rfind(RowMark);
    if (mark != std::string::npos) {
      const char* digits = tail.data() + mark + RowMark.size();
      std::from_chars(digits, tail.data() + tail.size(), number);
    }
  }
  return number;
}

}  // namespace

std::int64_t day_report_rows(const Directory& day) {
  const std::int64_t last = last_row_number(day, "report.txt");
  return last == NoAnswer ? -1 : last + 1;
}

std::int64_t quarantine_table_rows(const Directory& day) {
  const std::int64_t last = last_row_number(day, "quarantine.htm");
  return last == NoAnswer ? -1 : std::max<std::int64_t>(last, 0);
}

RowsInPlace report_rows_in_place(const Directory& day) {
  std::string start;
  if (!start_of(day, DayRows, 1, start)) return RowsInPlace::Unreadable;
  return start.empty() ? RowsInPlace::None : RowsInPlace::Some;
}

// The first row's checkbox follows the heading's ten lines closely.
RowsInPlace table_rows_in_place(const Directory& day) {
  std::string start;
  if (!start_of(day, QuarantineRows, 4096, start)) return RowsInPlace::Unreadable;
  return start.find("id='chk_sel_") != std::string::npos ? RowsInPlace::Some : RowsInPlace::None;
}

std::string day_report_rows_path(const Directory& day) { return day.path() + "/" + DayRows; }

}  // namespace scanreport
