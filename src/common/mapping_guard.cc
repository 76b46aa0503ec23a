#include "common/mapping_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace scanreport {
namespace {

// A signal handler can only reach state of the process; this is the one
// place that has some. An entry is free while its begin is 0; its length
// and flag are set before its begin, and its begin is cleared first.
struct GuardEntry {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::size_t> length{0};
  std::atomic<std::atomic<bool>*> lost_page{nullptr};
};
GuardEntry guards[GuardedMappings];
std::atomic<bool> installed{false};

// Maps zeroed memory over the page at `address` when a guarded mapping
// holds it.
bool replace_guarded_page(std::uintptr_t address) {
  for (GuardEntry& entry : guards) {
    const std::uintptr_t begin = entry.begin.load();
    if (begin == 0 || address < begin || address - begin >= entry.length.load()) continue;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* lost = reinterpret_cast<void*>(address / page * page);
    if (::mmap(lost, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
      return false;
    }
    if (std::atomic<bool>* flag = entry.lost_page.load()) flag->store(true);
    return true;
  }
  return false;
}

void on_bus_error(int, siginfo_t* info, void*) {
  if (replace_guarded_page(reinterpret_cast<std::uintptr_t>(info->si_addr))) return;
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

bool guard_mapping(const void* begin, std::size_t length, std::atomic<bool>& lost_page) {
  install_handler();
  const auto address = reinterpret_cast<std::uintptr_t>(begin);
  for (GuardEntry& entry : guards) {
    std::uintptr_t free = 0;
    // Taken with a placeholder first, so no other guard takes the entry.
    if (!entry.begin.compare_exchange_strong(free, 1)) continue;
    entry.length.store(0);
    entry.lost_page.store(&lost_page);
    entry.length.store(length);
    entry.begin.store(address);
    return true;
  }
  return false;
}

void unguard_mapping(const void* begin) {
  const auto address = reinterpret_cast<std::uintptr_t>(begin);
  for (GuardEntry& entry : guards) {
    std::uintptr_t expected = address;
    if (entry.begin.compare_exchange_strong(expected, 0)) return;
  }
}

}  // namespace scanreport
