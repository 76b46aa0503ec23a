/*
 * Matches a descriptor to the journal by the device and inode numbers fstat gives, and puts a
 * priority in front of text line by line.
 */
#include "cli/journal_stream.h"

#include <sys/stat.h>

#include <string>

namespace scanreport {

bool is_journal_stream(const char* journal_stream, int fd) {
  if (journal_stream == nullptr || *journal_stream == '\0') return false;
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  const std::string expected =
      std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
      std::to_string(static_cast<unsigned long long>(status.st_ino));
  return expected == journal_stream;
}

std::string with_priority(std::string_view text, int priority) {
  const std::string prefix = "<" + std::to_string(priority) + ">";
  std::string prefixed;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // The line feed stays with its line, and a last line without one runs to the end of the text:
    // "a\nb" gives pieces of 2 bytes and 1.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    prefixed += prefix;
    prefixed += text.substr(start, next - start);
    start = next;
  }
  return prefixed;
}

}  // namespace scanreport
