#include "common/existing_report.h"

#include <unistd.h>

#include <string>

#include "common/descriptor_io.h"

namespace scanreport {
namespace {

// The first bytes of a file of the directory, empty when there is none.
std::string start_of(const Directory& dir, const char* name, std::size_t most) {
  int fd = -1;
  if (dir.open_for_reading(name, fd) != Reached::Yes || fd < 0) return {};
  std::string bytes(most, '\0');
  const long n = pread_some(fd, bytes.data(), most, 0);
  ::close(fd);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

}  // namespace

bool day_report_has_rows(const Directory& day) { return !start_of(day, "report.txt", 1).empty(); }

// The first row's checkbox follows the heading's ten lines closely.
bool quarantine_table_has_rows(const Directory& day) {
  return start_of(day, "quarantine.htm", 4096).find("id='chk_sel_") != std::string::npos;
}

}  // namespace scanreport
