#pragma once

#include <array>
#include <cstddef>

namespace scanreport {

// Plain values: each thread keeps its own buffers.

// Lines of the scan log longer than this are passed over as carrying nothing.
inline constexpr std::size_t MaxLineLength = 2047;

// One scan-log line of at most MaxLineLength bytes and its terminating zero.
using LineBuffer = std::array<char, MaxLineLength + 1>;

}  // namespace scanreport
