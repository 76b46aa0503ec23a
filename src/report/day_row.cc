#include "report/day_row.h"

#include <limits>
#include <tuple>

#include "common/html_escape.h"

namespace scanreport {
namespace {

// The outcome categories a row can count under.
enum Category : std::size_t { Clean, Cured, Deleted, Quarantined, ActError, Denied, Error, Excluded, None };
static_assert(std::tuple_size_v<CategoryCounts> == None + 1);

constexpr std::array<std::string_view, None> CategoryKeys = {"clean",   "cured",    "deleted", "quarantined",
                                                              "acterror", "denied", "error",   "excluded"};

// Rows of some results need more fields than every row needs.
bool has_fields_for_result(const ScanFields& fields) {
  switch (fields.result_kind) {
    case ResultKind::Infected:
      if (!fields.virus.present() || !fields.action.present()) return false;
      return fields.action_kind != ActionKind::Quarantined || fields.quarantine.present();
    case ResultKind::Cured:
      return fields.virus.present();
    case ResultKind::Error:
    case ResultKind::Excluded:
      return fields.remark.present();
    default:
      return true;
  }
}

Category category_of(const ScanFields& fields) {
  switch (fields.result_kind) {
    case ResultKind::Clean: return Clean;
    case ResultKind::Cured: return Cured;
    case ResultKind::Error: return Error;
    case ResultKind::Excluded: return Excluded;
    case ResultKind::Infected:
      switch (fields.action_kind) {
        case ActionKind::Deleted: return Deleted;
        case ActionKind::Quarantined: return Quarantined;
        case ActionKind::ActionError: return ActError;
        case ActionKind::AccessDenied: return Denied;
        default: return None;
      }
    default: return None;
  }
}

}  // namespace

std::size_t row_bound(const ScanFields& f) {
  const std::size_t texts = f.date.size + f.time.size + f.host.size + f.address.size + 2 * f.file.size +
                            f.result.size + f.virus.size + f.remark.size + f.action.size + 2 * f.quarantine.size;
  return escaped_bound(texts) + FixedRowRoom;
}

void write_row_cells(RowCells<HeldLine>& row, const ScanFields& f) {
  row.first_cells(f.date.view(), f.time.view(), f.host.view(), f.address.view());
  row.path(f.file.view());
  row.cell(f.result.view());
  const FieldView shown = f.virus.present() ? f.virus : f.remark;
  if (shown.present()) row.cell(shown.view()); else row.empty();
  if (f.action.present()) row.cell(f.action.view()); else row.empty();
  if (f.quarantine.present()) row.path(f.quarantine.view()); else row.empty();
  row.fixed("</tr>\n");
}

std::string_view colour_of(bool second) { return second ? SecondRowColour : FirstRowColour; }

void write_row(OutputFile& out, RowSequence& sequence, const ScanFields& f, const HeldLine& line) {
  RowCells<HeldLine> row{out.reserve(row_bound(f) + RowOpeningRoom), line};
  row.out = put_row_opening(row.out, colour_of(sequence.second), sequence.number++);
  sequence.second = !sequence.second;
  write_row_cells(row, f);
  out.commit(row.out);
}

void count_row(RowTallies& tallies, const ScanFields& f) {
  tallies.files.add(f.file.view(), 1);
  // The client's key is its text, host "[" address "]".
  char client[2 * MaxLineLength + 3];
  char* end = put_text(client, f.host.view());
  *end++ = '[';
  end = put_text(end, f.address.view());
  *end++ = ']';
  tally_add(tallies.clients, std::string_view(client, static_cast<std::size_t>(end - client)), 1);
  if (f.virus.present()) tally_add(tallies.viruses, f.virus.view(), 1);
  ++tallies.categories[category_of(f)];
}

bool makes_row(DayLine kind, const ScanFields& fields) {
  return kind == DayLine::Usable && has_fields_for_result(fields);
}

// Adding the rows of a category in steps of at most the largest count
// saturates exactly as adding them one by one does.
void add_categories(TallyMap& summary, const CategoryCounts& counts) {
  constexpr std::int64_t Step = std::numeric_limits<std::int32_t>::max();
  for (std::size_t c = 0; c < CategoryKeys.size(); ++c) {
    for (std::int64_t left = counts[c]; left > 0; left -= Step) {
      tally_add(summary, CategoryKeys[c], static_cast<std::int32_t>(left < Step ? left : Step));
    }
  }
}

}  // namespace scanreport
