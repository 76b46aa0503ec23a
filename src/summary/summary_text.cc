#include "summary/summary_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace scanreport {
namespace {

void write_header_line(OutputFile& out, std::string_view title) {
  out.write('[');
  out.write(title);
  out.write("]\n");
}

// Room for "=", the count and the line feed after a key.
constexpr std::size_t CountRoom = 16;

void write_entry_line(OutputFile& out, std::string_view key, std::int32_t count) {
  if (key.size() > OutputFile::BufferSize - CountRoom) {
    out.write(key);
    key.remove_prefix(key.size());
  }
  char* end = put_text(out.reserve(key.size() + CountRoom), key);
  *end++ = '=';
  end = std::to_chars(end, end + 11, count).ptr;
  *end++ = '\n';
  out.commit(end);
}

using TallyItem = std::pair<std::string_view, std::int32_t>;

// Views of the keys rather than copies, so a large tally is not duplicated
// to sort it.
std::vector<TallyItem> items_in_key_order(const TallyMap& tally) {
  std::vector<TallyItem> items = tally.records();
  std::sort(items.begin(), items.end(), [](const TallyItem& a, const TallyItem& b) { return a.first < b.first; });
  return items;
}

struct SectionTallies {
  TallyMap* clients;
  TallyMap* viruses;
  TallyMap* files;
  TallyMap* summary;
};

// Cuts the next line off `text`; a last line without line feed counts too.
std::string_view take_line(std::string_view& text) {
  const void* feed = std::memchr(text.data(), '\n', text.size());
  if (feed == nullptr) return std::exchange(text, std::string_view{});
  const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data());
  const std::string_view line = text.substr(0, length);
  text.remove_prefix(length + 1);
  return line;
}

// White space as the C locale's isspace knows it, without depending on a locale.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a number the way atoi does, but clamps it to the signed 32-bit range
// instead of overflowing.
std::int32_t read_amount(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // One past the largest magnitude; further digits cannot bring it back in range.
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    magnitude = std::min(magnitude * 10 + (text[i] - '0'), limit);
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  return static_cast<std::int32_t>(std::min(magnitude, limit - 1));
}

// Later tests win over earlier ones; a header passing none keeps the selection.
TallyMap* selected_by_header(std::string_view line, const SectionTallies& sections,
                             TallyMap* selected) {
  if (line.size() > 8) {
    switch (line[8]) {
      case 'C': selected = sections.clients; break;
      case 'V': selected = sections.viruses; break;
      case 'F': selected = sections.files; break;
      default: break;
    }
  }
  if (line.size() > 1 && line[1] == 'S') selected = sections.summary;
  return selected;
}

void read_line(std::string_view line, const SectionTallies& sections, TallyMap*& selected) {
  if (line.empty()) return;
  // The count always follows the last "=", so a key may itself hold "=".
  // Header lines never hold one, so a key beginning with "[" is still an entry.
  const std::size_t equals = line.rfind('=');
  if (equals == std::string_view::npos) {
    if (line.front() == '[') selected = selected_by_header(line, sections, selected);
    return;
  }
  if (selected == nullptr) return;
  tally_add(*selected, line.substr(0, equals), read_amount(line.substr(equals + 1)));
}

}  // namespace

void seed_summary(TallyMap& summary) {
  for (const std::string_view category : SummaryCategories) tally_add(summary, category, 0);
}

void write_list_section(OutputFile& out, const RankedList& list, std::string_view title) {
  write_header_line(out, title);
  for (const RankedEntry& entry : list) write_entry_line(out, entry.key, entry.count);
}

void write_tally_section(OutputFile& out, const TallyMap& tally, std::string_view title) {
  write_header_line(out, title);
  for (const auto& [key, count] : items_in_key_order(tally)) {
    write_entry_line(out, key, count);
  }
}

bool write_summary_text(OutputFile& out, const RankedList& clients, const RankedList& viruses,
                        const RankedList& files, const TallyMap& summary,
                        const std::string& output_dir) {
  if (!out.open(output_dir + "/summary.txt")) return false;
  write_list_section(out, clients, "Top 10 Client");
  write_list_section(out, viruses, "Top 10 Virus");
  write_list_section(out, files, "Top 10 File");
  write_tally_section(out, summary, "Summary");
  return true;
}

void read_summary_text(TallyMap& clients, TallyMap& viruses, TallyMap& files, TallyMap& summary,
                       std::string_view text) {
  const SectionTallies sections{&clients, &viruses, &files, &summary};
  TallyMap* selected = nullptr;
  while (!text.empty()) read_line(take_line(text), sections, selected);
}

}  // namespace scanreport
