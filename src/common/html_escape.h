#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/output_file.h"

namespace scanreport {

// Writes `text` with "&", "<", ">", the double quote and "'" replaced by their
// HTML entities; every other byte is written as it is. Every text taken from
// the scan log or a tally key goes into the pages through this.
void html_escape(OutputFile& out, std::string_view text);

// The same escaping into a string, for callers that are not writing a file.
std::string html_escaped(std::string_view text);

// Writing straight into room reserved in an OutputFile (OutputFile::reserve),
// as put_text does.

// The most room a text of `size` bytes takes once escaped.
constexpr std::size_t escaped_bound(std::size_t size) { return 6 * size; }

// The same escaping as html_escape.
char* put_escaped(char* out, std::string_view text);

}  // namespace scanreport
