// Runs the one-day report and the quarantine report on arbitrary logs.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/web_tree.h"
#include "quarantine/quarantine_report.h"
#include "report/report_run.h"

namespace {

std::string make_tree() {
  char pattern[] = "/tmp/scanreport-fuzz-XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  ::mkdir((root + "/traffic").c_str(), 0755);
  ::mkdir((root + "/traffic/20100312").c_str(), 0755);
  ::mkdir((root + "/range").c_str(), 0755);
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scanreport;
  static const std::string root = make_tree();
  static const int log = ::memfd_create("scan.log", 0);
  if (::ftruncate(log, 0) != 0 || ::pwrite(log, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(log);
  const WebTree tree{root + "/traffic/", root + "/range/"};
  if (!run_report(path, 20100312, 0, tree).ok()) std::abort();
  if (!run_quarantine_report(path, 20100312, tree).ok()) std::abort();
  return 0;
}
