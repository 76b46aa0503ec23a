/*
 * Cuts the last component out of a path without copying its bytes.
 */
#include "report/table_cells.h"

#include "common/html_escape.h"

namespace scanreport {

std::string_view base_name(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() ? std::string_view(".") : std::string_view("/");
  // For "/var/quar/dir//", end is 13 and slash 9, which leaves "dir".
  const std::size_t slash = path.rfind('/', end - 1);
  return slash == std::string_view::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

}  // namespace scanreport
