#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string>

#include "cli/entry.h"
#include "cli/journal_stream.h"

int main(int argc, char** argv) {
  using namespace scanreport;
  // A file larger than the size limit fails its write with EFBIG, a write
  // error like any other, instead of killing the run with its temporaries.
  std::signal(SIGXFSZ, SIG_IGN);
  WebTree tree = fixed_web_tree();
  tree.lock_wait_seconds = lock_wait_from(std::getenv("SCANREPORT_LOCK_WAIT"));
  const EntryContext context{static_cast<unsigned>(::getuid()), today_stamp(), tree};
  EntryResult result;
  // The one exception caught: memory that the address-space limit denies.
  // Unwinding to here removes every temporary of the run, as a failed
  // write does, and leaves the earlier files whole. Under such a limit the
  // run keeps to this thread (default_thread_count).
  try {
    result = run_entry(std::span<const char* const>(argv, static_cast<std::size_t>(argc)), context);
  } catch (const std::bad_alloc&) {
    result = EntryResult{1, "Out of memory\n", {}};
  }
  if (!result.output.empty() &&
      (std::fputs(result.output.c_str(), stdout) == EOF || std::fflush(stdout) != 0 || std::ferror(stdout))) {
    result = EntryResult{1, "Cannot write standard output\n", {}};
  }
  if (!result.message.empty()) {
    // Under a service, each line is filed at its priority in the journal.
    const std::string message = is_journal_stream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO)
                                    ? with_priority(result.message, PriorityError)
                                    : result.message;
    std::fputs(message.c_str(), stderr);
  }
  return result.status;
}
