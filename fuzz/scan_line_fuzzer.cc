// The parse of one scan-log line, checked against a reference parse that
// splits the line at ",," first, the ScanRecord checked against the parse,
// and the quick reading of a line's dates against the seek's and the
// parse's.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_buffer.h"
#include "fuzz_checks.h"
#include "scanlog/day_lines.h"
#include "scanlog/line_dates.h"
#include "scanlog/log_chunk.h"
#include "scanlog/scan_record.h"
#include "reference/scan_record.h"

namespace {

using namespace scanreport;
using fuzz_checks::require;

// The fields as plain texts; `present` false for an absent one.
struct Field {
  // Presence is compared along with the text, so an absent field never equals one that was read.
  bool present = false;
  std::string text;
  bool operator==(const Field&) const = default;
};

// Every field starts absent, so an early return from reference_parse leaves the fields not yet
// reached absent.
struct Reference {
  Field date, time, host, address, result, action, virus, remark, file, quarantine;
};

// Reads the pieces between ",," in turn. An empty piece stops the parse; the
// last piece, having no ",," after it, is read again and again.
struct PieceCursor {
  // Never empty, because split_at_separators returns at least one piece even for an empty line;
  // read relies on this when it indexes without a check.
  std::vector<std::string_view> pieces;
  std::size_t index = 0;
  bool read(Field& field) {
    const std::string_view piece = pieces[index];
    // The index stays on the empty piece, so a further read would fail as well, and the field
    // keeps its former value.
    if (piece.empty()) return false;
    field = Field{true, std::string(piece)};
    // Staying on the last piece repeats it: in "x,,d,,t,,h,,a,,CLEAN" the result takes "CLEAN" and
    // the file, read next, is "CLEAN" too.
    if (index + 1 < pieces.size()) ++index;
    return true;
  }
};

std::vector<std::string_view> split_at_separators(std::string_view line) {
  std::vector<std::string_view> pieces;
  for (;;) {
    // Separators are taken from the left without overlap: "a,,,b" gives "a" and ",b", and "a,,"
    // gives "a" and an empty piece.
    const std::size_t separator = line.find(",,");
    if (separator == std::string_view::npos) {
      pieces.push_back(line);
      return pieces;
    }
    pieces.push_back(line.substr(0, separator));
    line.remove_prefix(separator + 2);
  }
}

Reference reference_parse(std::string_view line) {
  Reference r;
  PieceCursor cursor{split_at_separators(line)};
  Field unused;
  // The first piece is read only to be skipped, yet an empty one still ends the parse. For "x,,d"
  // the date and the time are both "d", and the check below then stops before the client.
  if (!cursor.read(unused) || !cursor.read(r.date) || !cursor.read(r.time)) return r;
  // A client needs a ",," after its host: the host must not be the last piece.
  if (cursor.index + 1 >= cursor.pieces.size()) return r;
  // Held in locals so that the client is taken whole or not at all: with "h" followed by an empty
  // address, neither field is set.
  Field host, address;
  if (!cursor.read(host) || !cursor.read(address)) return r;
  r.host = host;
  r.address = address;
  if (!cursor.read(r.result)) return r;
  const std::string_view result = r.result.text;
  using fuzz_checks::folds_to;
  // The result decides which fields follow and in what order. A result matching none of the
  // branches keeps only the fields read so far.
  if (folds_to(result, "CLEAN")) {
    cursor.read(r.file);
  } else if (folds_to(result, "INFECTED")) {
    // The reads run from left to right and stop at the first that fails, so an empty virus leaves
    // the action set but the virus and the file absent.
    if (!cursor.read(r.action) || !cursor.read(r.virus) || !cursor.read(r.file)) return r;
    // For other actions any further piece is ignored and the quarantine field stays absent.
    if (folds_to(r.action.text, "QUARANTINED")) cursor.read(r.quarantine);
  } else if (folds_to(result, "CURED")) {
    if (cursor.read(r.virus)) cursor.read(r.file);
  } else if (folds_to(result, "ERROR") || folds_to(result, "EXCLUDED")) {
    if (cursor.read(r.remark)) cursor.read(r.file);
  }
  return r;
}

// The two overloads bring the parse's views and the record's own fields to one type, so both can
// be compared with the same operator.
Field field_of(FieldView view) { return view.present() ? Field{true, std::string(view.view())} : Field{}; }
Field field_of(const ScanField& field) { return field.present ? Field{true, field.text} : Field{}; }

void check_against_reference(const ScanFields& f, const Reference& r, std::string_view line) {
  require(field_of(f.date) == r.date, "date matches the reference parse", line);
  require(field_of(f.time) == r.time, "time matches the reference parse", line);
  require(field_of(f.host) == r.host, "host matches the reference parse", line);
  require(field_of(f.address) == r.address, "address matches the reference parse", line);
  require(field_of(f.result) == r.result, "result matches the reference parse", line);
  require(field_of(f.action) == r.action, "action matches the reference parse", line);
  require(field_of(f.virus) == r.virus, "virus matches the reference parse", line);
  require(field_of(f.remark) == r.remark, "remark matches the reference parse", line);
  require(field_of(f.file) == r.file, "file matches the reference parse", line);
  require(field_of(f.quarantine) == r.quarantine, "quarantine matches the reference parse", line);
  // An absent result must count as no match, hence the test for presence on the reference side.
  require(field_is(f.result, "INFECTED") == (r.result.present && fuzz_checks::folds_to(r.result.text, "INFECTED")),
          "field_is folds ASCII letters only", line);
}

void check_record(const ScanRecord& record, const ScanFields& f, std::string_view line) {
  require(field_of(record.date) == field_of(f.date), "record date is the in-place date", line);
  require(field_of(record.time) == field_of(f.time), "record time is the in-place time", line);
  // The record joins two fields of the parse into one: host "h" and address "a" must give "h[a]",
  // and without a client the field must be absent.
  const Field client = f.has_client()
                           ? Field{true, std::string(f.host.view()) + "[" + std::string(f.address.view()) + "]"}
                           : Field{};
  require(field_of(record.client) == client, "record client is host[address]", line);
  require(field_of(record.file) == field_of(f.file), "record file is the in-place file", line);
  require(field_of(record.result) == field_of(f.result), "record result is the in-place result", line);
  require(field_of(record.action) == field_of(f.action), "record action is the in-place action", line);
  require(field_of(record.remark) == field_of(f.remark), "record remark is the in-place remark", line);
  require(field_of(record.virus) == field_of(f.virus), "record virus is the in-place virus", line);
  require(field_of(record.quarantine) == field_of(f.quarantine), "record quarantine is the in-place one", line);
}

void check_trim(std::string_view line) {
  LineBuffer buffer;
  const std::string_view text = line_text(line);
  // The copy has no bound of its own; it relies on the caller having cut the input to
  // MaxLineLength.
  std::memcpy(buffer.data(), text.data(), text.size());
  buffer[text.size()] = '\0';
  // Taken before the trim, so the result is compared with the text as it was even if the trim
  // writes to the buffer. It ends at the first NUL, as a C string does.
  const std::string before(buffer.data());
  const std::string_view trimmed = trim_blanks(buffer.data());
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  require(trimmed.empty() || (!blank(trimmed.front()) && !blank(trimmed.back())), "trim leaves no outer blank", line);
  require(before.find(trimmed) != std::string::npos, "trim keeps a part of the line", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The cap comes first, so a longer input is tested by its beginning instead of being dropped.
  const std::string_view input(reinterpret_cast<const char*>(data), size < MaxLineLength ? size : MaxLineLength);
  // The loops see lines without line feed, cut at a first NUL.
  const std::string_view line = input.substr(0, input.find_first_of(std::string_view("\n\0", 2)));

  ScanFields plain;
  parse_scan_fields(plain, line);
  check_against_reference(plain, reference_parse(line), line);

  // Both dates of the line, read quickly in place, are those of the seek's
  // reading and of the parse.
  const std::string padded = std::string(line) + std::string(LogChunk::Padding, ',');
  // The view passed below covers the line alone, with the padding commas lying behind it in the
  // same string. A date that took in any of them would differ from the one read from the bare
  // line.
  LineDates dates;
  const LineDates::Dates both = dates.of(std::string_view(padded.data(), line.size()));
  require(both.seek == line_date(line), "the quick seek date is the seek's", line);
  // A missing date counts as 0, the value the quick reading must then give as well.
  const DateStamp parsed = plain.date.present() ? parse_log_date(plain.date.view()) : 0;
  require(both.row == parsed, "the quick row date is the parse's", line);

  // The record is made from a C string, and `line` has no NUL at its end. As it was cut at its
  // first NUL, the copy loses nothing.
  const std::string text(line);
  ScanRecord record = make_scan_record(text.c_str());
  check_record(record, plain, line);
  // The record is checked before this call, which has to leave its fields absent and its client
  // text empty.
  release_scan_record(record);
  require(!record.date.present && !record.file.present && record.client.text.empty(), "release clears", line);

  // Gets the input before the cut at a line feed or NUL, so the trim also meets texts with these
  // inside.
  check_trim(input);
  return 0;
}
