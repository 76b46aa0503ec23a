/*
 * Turns summary text into JSON line by line, holding back only a line cut at the end of a piece.
 * An entry joins the list now open; a header closes that list and opens those up to its own, so
 * skipped sections become empty lists. The closing call opens whatever is left, which gives all
 * four lists even for an empty text. Text is made straight in the output buffer: room for the
 * worst case is reserved, then the length used is committed.
 */
#include "summary/summary_json.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "common/byte_masks.h"
#include "common/html_escape.h"
#include "common/utf8.h"

namespace scanreport {
namespace {

// The names of the lists, in the order summary.txt holds its sections.
constexpr std::array<std::string_view, 4> ListNames = {"clients", "viruses", "files", "outcomes"};
// A section's number indexes both arrays, so their orders must match: "[Top 10 File]" is section 2
// and opens the list "files".
constexpr std::array<std::string_view, 4> SectionHeaders = {"[Top 10 Client]", "[Top 10 Virus]", "[Top 10 File]",
                                                            "[Summary]"};

// Bytes of a name escaped per step, so that a name of any length goes
// through the file's buffer: each byte takes at most six.
constexpr std::size_t EscapeStep = 4096;

// Bytes that a JSON string holds as they are, and that need no UTF-8 check.
constexpr std::array<bool, 256> plain_bytes() {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}
constexpr std::array<bool, 256> PlainBytes = plain_bytes();

// True when every byte of `text` goes into a JSON string as it is and
// needs no UTF-8 check: the usual name, looked at 16 bytes at a time.
bool all_plain(std::string_view text) {
  const char* p = text.data();
  std::size_t at = 0;
#if defined(SCANREPORT_SSE2)
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    // Signed, bytes from 0x80 up are below 0x20 too.
    const __m128i hit = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    if (_mm_movemask_epi8(hit) != 0) return false;
  }
#endif
  for (; at < text.size(); ++at) {
    if (!PlainBytes[static_cast<unsigned char>(p[at])]) return false;
  }
  return true;
}

char* put_escaped(char* out, std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && c != '"' && c != '\\') {
      *out++ = c;
      continue;
    }
    *out++ = '\\';
    switch (c) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '\b': *out++ = 'b'; break;
      case '\f': *out++ = 'f'; break;
      case '\n': *out++ = 'n'; break;
      case '\r': *out++ = 'r'; break;
      case '\t': *out++ = 't'; break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = Hex[byte >> 4];
        *out++ = Hex[byte & 0xF];
    }
  }
  return out;
}

// Room for an entry's text beside its name.
constexpr std::size_t EntryRoom = 48;

// Each byte takes at most four characters, as in ",255". `first` is false when an earlier call has
// written values to the same array, so that the comma between the two calls is not lost.
char* put_byte_values(char* at, std::string_view bytes, bool first) {
  for (const char c : bytes) {
    if (!first) *at++ = ',';
    first = false;
    at = std::to_chars(at, at + 3, static_cast<unsigned char>(c)).ptr;
  }
  return at;
}

// A name of at most EscapeStep bytes, as write_json_name writes it.
char* put_name(char* at, std::string_view name) {
  if (all_plain(name)) {
    *at++ = '"';
    at = put_text(at, name);
    *at++ = '"';
  } else if (is_utf8(name)) {
    *at++ = '"';
    at = put_escaped(at, name);
    *at++ = '"';
  } else {
    *at++ = '[';
    at = put_byte_values(at, name, true);
    *at++ = ']';
  }
  return at;
}

void write_json_string(OutputFile& out, std::string_view text) {
  out.write('"');
  while (!text.empty()) {
    // A step may cut a multi-byte character in two. Its bytes are copied one by one and still come
    // out side by side, so the string stays whole.
    const std::string_view step = text.substr(0, EscapeStep);
    out.commit(put_escaped(out.reserve(6 * step.size()), step));
    text.remove_prefix(step.size());
  }
  out.write('"');
}

void write_byte_array(OutputFile& out, std::string_view bytes) {
  out.write('[');
  bool first = true;
  while (!bytes.empty()) {
    const std::string_view step = bytes.substr(0, EscapeStep);
    out.commit(put_byte_values(out.reserve(4 * step.size()), step, first));
    first = false;
    bytes.remove_prefix(step.size());
  }
  out.write(']');
}

void write_iso_date(OutputFile& out, DateStamp stamp) {
  char text[10] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0'};
  // Digits are filled in from the last to the first, which keeps leading zeros: for 20100312 the
  // month is 20100312 / 100 % 100 = 3, written as "03".
  const auto put = [&](int value, int at, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(stamp / 10000, 0, 4);
  put(stamp / 100 % 100, 5, 2);
  put(stamp % 100, 8, 2);
  out.write('"');
  out.write(std::string_view(text, sizeof text));
  out.write('"');
}

int header_section(std::string_view line) {
  for (std::size_t s = 0; s < SectionHeaders.size(); ++s) {
    if (line == SectionHeaders[s]) return static_cast<int>(s);
  }
  return -1;
}

}  // namespace

void write_json_name(OutputFile& out, std::string_view name) {
  if (is_utf8(name)) {
    write_json_string(out, name);
  } else {
    write_byte_array(out, name);
  }
}

SummaryJsonStream::SummaryJsonStream(OutputFile& out, const SummaryJsonHeading& heading) : out_(out) {
  out.write("{\"schema_version\": 1,\n\"kind\": ");
  out.write(heading.span ? "\"span\"" : "\"day\"");
  out.write(",\n\"first\": ");
  write_iso_date(out, heading.first);
  out.write(",\n\"last\": ");
  write_iso_date(out, heading.last);
  out.write(",\n\"has_data\": ");
  out.write(heading.has_data ? "true" : "false");
}

void SummaryJsonStream::add_line(std::string_view line) {
  std::string_view key;
  std::int32_t count = 0;
  // The entry form is tried before the header, so "[Top 10 Virus]=1" counts as an entry with that
  // name and does not open a list.
  if (split_entry_line(line, key, count)) {
    entry(key, count);
  } else if (const int section = header_section(line); section >= 0) {
    open_list(section);
  }
}

void SummaryJsonStream::feed(std::string_view text) {
  // Carried text is the start of this piece's first line, so that line must be completed before
  // others are looked for. With "ab=" carried and "1\nc" given, "ab=1" is added and "c" is carried
  // on.
  if (!carry_.empty()) {
    const std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) {
      carry_.append(text);
      return;
    }
    carry_.append(text.substr(0, feed));
    add_line(carry_);
    carry_.clear();
    text.remove_prefix(feed + 1);
  }
  for (std::size_t feed; (feed = text.find('\n')) != std::string_view::npos; text.remove_prefix(feed + 1)) {
    add_line(text.substr(0, feed));
  }
  carry_.assign(text);
}

void SummaryJsonStream::end() {
  if (!carry_.empty()) add_line(carry_);
  carry_.clear();
  open_list(static_cast<int>(ListNames.size()) - 1);
  end_list();
  out_.write("\n}\n");
}

// Sections only move forward. Going from clients (0) to outcomes (3) also begins lists 1 and 2,
// which stay empty. When false is returned the current list stays open, so entries after a
// repeated or earlier header land in it.
bool SummaryJsonStream::open_list(int section) {
  if (section <= current_) return false;
  while (current_ < section) begin_list(current_ + 1);
  return true;
}

void SummaryJsonStream::begin_list(int section) {
  end_list();
  current_ = section;
  out_.write(",\n\"");
  out_.write(ListNames[static_cast<std::size_t>(section)]);
  out_.write("\": [");
  first_ = true;
}

void SummaryJsonStream::end_list() {
  if (current_ < 0) return;
  out_.write(first_ ? "]" : "\n]");
}

namespace {

constexpr std::string_view LaterEntryLead = ",\n{\"name\": ";

// An entry of a short name, or of any name where `at` has room for it.
char* put_entry(char* at, std::string_view lead, std::string_view name, std::int32_t count) {
  // The caller must have 6 * name.size() + EntryRoom characters free here. Beside the name go at
  // most 11 for the lead, 2 for quotes or brackets, 11 for the count's label, 11 for a count such
  // as -2147483648 and 1 for the brace: 36 of the 48.
  at = put_text(at, lead);
  at = put_name(at, name);
  at = put_text(at, ", \"count\": ");
  at = std::to_chars(at, at + 11, count).ptr;
  *at++ = '}';
  return at;
}

}  // namespace

void append_json_entry(std::string& json, std::string_view name, std::int32_t count) {
  const std::size_t before = json.size();
  json.resize(before + 6 * name.size() + EntryRoom);
  const char* end = put_entry(json.data() + before, LaterEntryLead, name, count);
  json.resize(static_cast<std::size_t>(end - json.data()));
}

void SummaryJsonStream::add_entries(std::string_view json) {
  // The carried text comes before these entries, so it is taken as a whole line now; otherwise it
  // would be joined to later text and come out of order.
  if (!carry_.empty()) {
    add_line(carry_);
    carry_.clear();
  }
  // With no list open the entries are dropped, as entry does. Empty input must leave first_ set,
  // and has no comma to remove below.
  if (current_ < 0 || json.empty()) return;
  // The list's first entry has no comma before it.
  if (first_) json.remove_prefix(1);
  first_ = false;
  out_.write(json);
}

void SummaryJsonStream::entry(std::string_view name, std::int32_t count) {
  if (current_ < 0) return;
  const std::string_view lead = first_ ? LaterEntryLead.substr(1) : LaterEntryLead;
  first_ = false;
  // Longer names go out in steps, so that one entry reserves at most 6 * 4096 + 48 = 24624 bytes.
  if (name.size() > EscapeStep) {
    out_.write(lead);
    write_json_name(out_, name);
    out_.write(", \"count\": ");
    out_.write_number(count);
    out_.write('}');
    return;
  }
  // The usual entry goes into the buffer in one piece.
  out_.commit(put_entry(out_.reserve(6 * name.size() + EntryRoom), lead, name, count));
}

}  // namespace scanreport
