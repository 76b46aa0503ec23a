#include <unistd.h>

#include <cstdio>
#include <span>

#include "cli/entry.h"

int main(int argc, char** argv) {
  using namespace scanreport;
  const EntryContext context{static_cast<unsigned>(::getuid()), today_stamp(), fixed_web_tree()};
  const EntryResult result =
      run_entry(std::span<const char* const>(argv, static_cast<std::size_t>(argc)), context);
  if (!result.output.empty()) std::fputs(result.output.c_str(), stdout);
  if (!result.message.empty()) std::fputs(result.message.c_str(), stderr);
  return result.status;
}
