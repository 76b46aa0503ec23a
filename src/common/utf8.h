#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scanreport {

// The functions keep no state: any thread may call them at any time.

// The length of the well-formed UTF-8 sequence at `i` of `text` (1 to 4),
// or 0 where none begins: an overlong form, a surrogate, a code point
// above U+10FFFF, a stray continuation byte or a sequence cut short.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// True when all of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// `text` with each byte that begins no well-formed sequence replaced by
// U+FFFD.
std::string with_replacement_characters(std::string_view text);

}  // namespace scanreport
