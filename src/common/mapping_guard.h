#pragma once

#include <atomic>
#include <cstddef>

namespace scanreport {

// A file mapping ends the process with SIGBUS at a page the kernel cannot
// give: a page of a log that another process cut shorter while it was read
// (a rotation that truncates the file in place), or a page of an output
// file that a full disk has no room for. While a mapping is guarded, such
// a fault maps private zeroed memory over the page instead, which reads as
// zeros and takes writes that reach no file, and sets the guard's flag, so
// that the mapping's owner can fail as at a read or write error. Faults
// anywhere else keep their default action.
//
// At most GuardedMappings mappings are guarded at once; guard_mapping gives
// false, guarding nothing, when that many are. The flag must outlive the
// guard.
inline constexpr std::size_t GuardedMappings = 8;
bool guard_mapping(const void* begin, std::size_t length, std::atomic<bool>& lost_page);
void unguard_mapping(const void* begin);

}  // namespace scanreport
