#pragma once

#include <cstddef>
#include <cstdint>

namespace scanreport {

// Reads and writes on a descriptor, each retried when a signal interrupts
// it. They keep no state: any thread may call them.

// Up to `size` bytes: how many, 0 at the end, -1 on an error.
long read_some(int fd, char* out, std::size_t size);
// The same at `offset`, the descriptor's position left as it was.
long pread_some(int fd, char* out, std::size_t size, std::uint64_t offset);
// Every one of `size` bytes; false on an error.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace scanreport
