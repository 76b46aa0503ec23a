#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "scanlog/log_source.h"

namespace scanreport {

// A stream is read by one thread at a time: LogSource reads its parts in
// order, under its own lock.

// What the first bytes of a log say it holds.
enum class LogFormat { Plain, Gzip, Zstd, Xz, Bzip2 };

// How many first bytes tell a format.
inline constexpr std::size_t MagicSize = 6;

// gzip's magic is 1f 8b, zstd's 28 b5 2f fd, xz's fd 37 7a 58 5a 00,
// bzip2's "BZh" and a block size digit from 1 to 9.
LogFormat format_of(std::string_view first_bytes);

// The bytes of `fd` as they come, after `peeked`, the bytes already read
// from it to tell its format; decompressed when the format says so. A
// corrupt or truncated compressed stream is a read error.
std::unique_ptr<StreamPart> open_stream(Fd fd, LogFormat format, std::string_view peeked = {});

}  // namespace scanreport
