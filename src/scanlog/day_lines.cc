#include "scanlog/day_lines.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/byte_masks.h"
#include "common/html_escape.h"

namespace scanreport {

DateStamp DayClassifier::date_of(FieldView date) {
  constexpr std::size_t Length = sizeof last_text_;
  if (date.size != Length) return 0;  // no valid log date has another length
  if (has_last_ && std::memcmp(date.data, last_text_, Length) == 0) return last_stamp_;
  std::memcpy(last_text_, date.data, Length);
  has_last_ = true;
  last_stamp_ = parse_log_date(date.view());
  return last_stamp_;
}

DayLine DayClassifier::classify(const ScanFields& fields) {
  if (!fields.date.present()) return DayLine::Skip;
  const DateStamp date = date_of(fields.date);
  if (date == 0) return DayLine::Skip;
  if (date != day_) return DayLine::EndOfDay;
  if (!fields.time.present() || !fields.has_client() || !fields.result.present() || !fields.file.present()) {
    return DayLine::Skip;
  }
  return DayLine::Usable;
}

void DayPrefix::remember(std::string_view line, const ScanFields& fields) {
  length_ = 0;
  if (!fields.date.present()) return;
  const auto date_end = static_cast<std::size_t>(fields.date.data + fields.date.size - line.data());
  const bool closed = line.substr(date_end, 2) == ",,";
  length_ = closed && date_end + 2 <= Capacity ? date_end + 2 : 0;
  std::memcpy(bytes_, line.data(), length_);
}

void HeldLine::take(std::string_view line) {
  std::memcpy(bytes_, line.data(), line.size());
  scan(line.size());
}

void HeldLine::take_held(const LineBuffer& held) {
  const std::size_t length = std::strlen(held.data());
  std::memcpy(bytes_, held.data(), length);
  scan(length);
}

void HeldLine::copy_to(LineBuffer& held) const {
  std::memcpy(held.data(), bytes_, length_);
  held[length_] = '\0';
}

char* HeldLine::put_escaped(char* out, std::string_view text) const {
  if (plain_ || text.empty()) return put_text_wide(out, text);
  const auto start = static_cast<std::size_t>(text.data() - bytes_);
  const std::size_t end = start + text.size();
  std::size_t run = start;
  for (std::size_t b = start / 64; b <= (end - 1) / 64; ++b) {
    std::uint64_t bits = specials_[b];
    if (b == start / 64) bits &= ~std::uint64_t{0} << (start % 64);
    if (b == (end - 1) / 64) bits &= ~std::uint64_t{0} >> (63 - (end - 1) % 64);
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t special = b * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      out = put_text_wide(out, std::string_view(bytes_ + run, special - run));
      out = scanreport::put_escaped(out, std::string_view(bytes_ + special, 1));
      run = special + 1;
    }
  }
  return put_text_wide(out, std::string_view(bytes_ + run, end - run));
}

// Cuts the line at its first NUL, which ends it as a text, and keeps the
// separators and escapable bytes before the cut. Bytes past the line in its
// last block are left out by their positions.
void HeldLine::scan(std::size_t length) {
  const std::size_t blocks = (length + 63) / 64;
  std::size_t cut = length;
  std::uint64_t special = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const LineMasks masks = line_masks(bytes_ + b * 64);
    const std::size_t in_line = std::min<std::size_t>(64, length - b * 64);
    const std::uint64_t past_line = in_line == 64 ? 0 : ~std::uint64_t{0} << in_line;
    const std::uint64_t nul = masks.nul | past_line;
    const std::uint64_t before_cut = nul == 0 ? ~std::uint64_t{0} : (nul & -nul) - 1;
    separators_[b] = masks.comma & before_cut;
    specials_[b] = masks.special & before_cut;
    special |= specials_[b];
    if (nul != 0) {
      cut = b * 64 + static_cast<std::size_t>(std::countr_zero(nul));
      break;
    }
  }
  const std::size_t used = (cut + 63) / 64;
  // A separator is a comma followed by a comma, perhaps across blocks.
  for (std::size_t b = 0; b < used; ++b) {
    const std::uint64_t commas = separators_[b];
    const std::uint64_t following = b + 1 < used ? separators_[b + 1] : 0;
    separators_[b] = commas & ((commas >> 1) | (following << 63));
  }
  length_ = cut;
  plain_ = special == 0;
}

}  // namespace scanreport
