// Log dates, date arguments and the date the seek reads from a line, each
// checked against a reference written here from the rules of the formats.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/line_buffer.h"
#include "dates/date_stamp.h"
#include "fuzz_checks.h"
#include "scanlog/day_seek.h"

namespace {

using namespace scanreport;
using fuzz_checks::require;

// The date field as the seek finds it: the line cut at a NUL and its outer
// blanks, then the text after the first ",," up to the next (the whole
// text when it holds no ",,").
std::string_view reference_date_field(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  const std::size_t first = line.find(",,");
  if (first == std::string_view::npos) return line;
  const std::string_view rest = line.substr(first + 2);
  return rest.substr(0, rest.find(",,"));
}

std::int32_t reference_argument(std::string_view text) {
  if (text.size() != 8 || !fuzz_checks::all_digits(text)) return 0;
  const std::int64_t value = fuzz_checks::digits_value(text);
  return fuzz_checks::reference_stamp(value / 10000, value / 100 % 100, value % 100);
}

void check_log_date(std::string_view text) {
  const DateStamp stamp = parse_log_date(text);
  require(stamp == fuzz_checks::reference_log_date(text), "parse_log_date agrees with the reference", text);
  // A log date may have a year of more than four digits; only four-digit
  // years, the dates of the command line, are ever shown.
  if (stamp == 0 || stamp > 99991231) return;
  // A valid date shows as DD-MM-YYYY, which reads back as the same date.
  const std::string shown = display_date(stamp);
  require(shown.size() == 10 && parse_log_date(shown) == stamp, "a shown date reads back", text);
  require(days_in_month(static_cast<std::uint32_t>(stamp / 100 % 100), stamp / 10000) ==
              fuzz_checks::month_length(stamp / 100 % 100, stamp / 10000),
          "days_in_month agrees with the reference", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size < MaxLineLength ? size : MaxLineLength);
  check_log_date(input);
  if (input.size() >= 10) check_log_date(input.substr(0, 10));

  const std::string argument(input.substr(0, 8));
  require(parse_date_argument(argument.c_str()) == reference_argument(argument), "date argument agrees", input);

  // The seek's quick reading and its general one give the same date.
  const std::string_view line = input.substr(0, input.find('\n'));
  require(line_date(line) == fuzz_checks::reference_log_date(reference_date_field(line)),
          "line_date reads the second field", line);
  return 0;
}
