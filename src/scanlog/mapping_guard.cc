/*
 * Keeps a reader of a mapped file running when a page of it is lost, by handling SIGBUS for one
 * address range. The range and the record of a cut are atomics shared by the handler and the
 * ordinary functions: guard_mapping sets the range, the handler tests each fault address against
 * it, and mapping_was_cut reports the outcome.
 */
#include "scanlog/mapping_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace scanreport {
namespace {

// A signal handler can only reach state of the process; this is the one
// place that has some.
std::atomic<std::uintptr_t> guarded_begin{0};
std::atomic<std::size_t> guarded_length{0};
std::atomic<bool> was_cut{false};
std::atomic<bool> installed{false};

void on_bus_error(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t begin = guarded_begin.load();
  // Comparing the distance from `begin` avoids an end address that could overflow.
  if (begin != 0 && address >= begin && address - begin < guarded_length.load()) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // MAP_FIXED needs a page's start: with pages of 4096 bytes, 0x5123 becomes 0x5000.
    void* lost = reinterpret_cast<void*>(address / page * page);
    if (::mmap(lost, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      was_cut.store(true);
      // The interrupted read runs again and now finds zeros.
      return;
    }
  }
  // Not ours: the fault repeats with the default action.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(SIGBUS, &fallback, nullptr);
}

void install_handler() {
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

void guard_mapping(const void* begin, std::size_t length) {
  install_handler();
  // Stored before the start, because a nonzero start is what makes the handler look at the length.
  guarded_length.store(length);
  guarded_begin.store(reinterpret_cast<std::uintptr_t>(begin));
}

void unguard_mapping(const void* begin) {
  std::uintptr_t expected = reinterpret_cast<std::uintptr_t>(begin);
  // Clears the guard only while it still belongs to this mapping, so a late call leaves a newer
  // guard in place.
  guarded_begin.compare_exchange_strong(expected, 0);
}

bool mapping_was_cut() { return was_cut.load(); }

void forget_mapping_cut() { was_cut.store(false); }

}  // namespace scanreport
