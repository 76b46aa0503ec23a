#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "common/output_file.h"

namespace scanreport {

// The functions keep no state: any thread may call them at any time.

// Writes `text` with "&", "<", ">", the double quote and "'" replaced by their
// HTML entities; every other byte is written as it is. Every text taken from
// the scan log or a tally key goes into the pages through this.
void html_escape(OutputFile& out, std::string_view text);

// The most room a text of `size` bytes takes once escaped.
constexpr std::size_t escaped_bound(std::size_t size) { return 6 * size; }

// The same escaping written at `out`, which has room for escaped_bound of
// the text; gives the end of what it wrote.
char* put_escaped(char* out, std::string_view text);

// The text as it is, written at `out`; gives the end of what it wrote.
inline char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace scanreport
