#pragma once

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

}  // namespace scanreport
