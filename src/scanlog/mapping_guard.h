#pragma once

#include <cstddef>

namespace scanreport {

// A mapped log that another process cuts shorter while it is read (a log
// rotation that truncates the file in place) would end the process with
// SIGBUS at the first lost page. While a mapping is guarded, such a fault
// maps zeros over the lost page instead and records the cut, so that the
// reader can fail as at a read error. Faults anywhere else keep their
// default action. One mapping is guarded at a time: the program reads one
// log.
void guard_mapping(const void* begin, std::size_t length);
void unguard_mapping(const void* begin);

// True when a guarded log was cut since the last forget_mapping_cut().
bool mapping_was_cut();
// Called when a new log is opened.
void forget_mapping_cut();

}  // namespace scanreport
