#pragma once

#include <string>
#include <string_view>

namespace scanreport {

// Plain functions: any thread may call them.

// Syslog priorities, as the journal reads them from a line's "<n>" prefix.
inline constexpr int PriorityError = 3;

// True when the descriptor `fd` is the journal's stream that systemd handed
// to the service, named by `journal_stream` (the JOURNAL_STREAM variable:
// "device:inode" of that stream). A terminal, a pipe or a file of the
// caller's is none, and gets no prefix.
bool is_journal_stream(const char* journal_stream, int fd);

// `text` with each of its lines prefixed "<priority>", so that the journal
// files it at that priority.
std::string with_priority(std::string_view text, int priority);

}  // namespace scanreport
