#include "common/existing_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace scanreport {
namespace {

// The first bytes of a regular file, empty when it is none or cannot be read.
std::string start_of(const std::string& path, std::size_t most) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string bytes;
  struct stat status;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    bytes.resize(most);
    const ssize_t n = ::pread(fd, bytes.data(), most, 0);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

bool day_report_has_rows(const std::string& report_txt) { return !start_of(report_txt, 1).empty(); }

// The first row's checkbox follows the heading's ten lines closely.
bool quarantine_table_has_rows(const std::string& quarantine_htm) {
  return start_of(quarantine_htm, 4096).find("id='chk_sel_") != std::string::npos;
}

}  // namespace scanreport
