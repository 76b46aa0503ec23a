// The quarantine report over a log held in memory: its exact shape, every
// log text escaped, and its rows the very rows of the day's report whose
// file was moved to quarantine, in the same order with the same cells.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/web_tree.h"
#include "fuzz_checks.h"
#include "quarantine/quarantine_report.h"
#include "report/report_run.h"
#include "report_pages.h"

namespace {

using namespace scanreport;
using fuzz_checks::require;

// Written as year, month, day in one number. Heading spells the same day as 12/03/2010 and
// make_tree as a directory name, so a change here must be made there too.
constexpr DateStamp Day = 20100312;

// The page must begin with these bytes exactly; quarantine_rows in report_pages cuts them off by
// length before it splits the rest into rows of eight lines.
const std::string Heading =
    "<table class=tabledata width='100%' border=1 cellspacing=0 cellpadding=4 align=center valign=top>\n"
    "<tr><td colspan='6' align='center'><b>Quarantine Report  on 12/03/2010\n"
    "<tr bgcolor='#AACCDD'>\n<th align='left'><input type='checkbox' id='selall'></th>\n"
    "<th align='left'>Date/Time</th>\n<th align='left'>Client</th>\n<th align='left'>File</th>\n"
    "<th align='left'>Virus</th>\n<th align='left'>Quarantine</th>\n</tr>\n";

std::string make_tree() {
  const std::string root = fuzz_checks::make_temp_dir();
  ::mkdir((root + "/traffic").c_str(), 0755);
  ::mkdir((root + "/traffic/20100312").c_str(), 0755);
  ::mkdir((root + "/range").c_str(), 0755);
  return root;
}

// The result and action are left out because the quarantine page has no such cells, so its parsed
// rows hold them empty.
bool same_cells(const report_pages::Row& day, const report_pages::Row& quarantine) {
  return day.date_time == quarantine.date_time && day.client == quarantine.client && day.file == quarantine.file &&
         day.shown == quarantine.shown && day.quarantine == quarantine.quarantine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The tree and the memory file live for the whole process and serve every input, so whatever one
  // input leaves behind is there for the next.
  static const std::string root = make_tree();
  static const int log = ::memfd_create("scan.log", 0);
  if (fuzz_checks::read_decompressed(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  // Cutting the file to nothing first keeps the tail of a longer earlier input from following a
  // shorter one.
  if (::ftruncate(log, 0) != 0 || ::pwrite(log, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  // The reports open their log by name, and this path names the memory file.
  const std::string path = "/proc/self/fd/" + std::to_string(log);
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const WebTree tree{root + "/traffic/", root + "/range/", root + "/lock/", LockWaitSeconds};

  // Each input starts without the day's files, which a run finding no line
  // of the day would keep.
  ::unlink((root + "/traffic/20100312/quarantine.htm").c_str());
  ::unlink((root + "/traffic/20100312/report.txt").c_str());
  require(run_quarantine_report(path, Day, tree).ok(), "the quarantine report succeeds");
  const std::string page = fuzz_checks::read_whole(root + "/traffic/20100312/quarantine.htm");
  const std::vector<report_pages::Row> rows = report_pages::quarantine_rows(page, content, Day, Heading);

  require(run_report(path, Day, 0, tree).ok(), "the day's report succeeds");
  const std::string txt = fuzz_checks::read_whole(root + "/traffic/20100312/report.txt");
  std::vector<report_pages::Row> expected;
  for (const report_pages::Row& row : report_pages::day_rows(txt, content, Day)) {
    if (report_pages::is_quarantined(row)) expected.push_back(row);
  }
  // The counts are compared before the loop, which uses one index for both vectors.
  require(rows.size() == expected.size(), "one quarantine row per quarantined row of the day", page);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Row i is held against row i, so the same rows in another order fail as well.
    require(same_cells(expected[i], rows[i]), "a quarantine row shows its day row's cells", page);
  }
  return 0;
}
