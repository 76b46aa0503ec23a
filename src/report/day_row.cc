/*
 * Turns parsed log lines into table rows gathered in a batch, and collects what those rows count
 * until the day's totals are read in key order. While rows are added, file keys are merely noted
 * and clients and viruses tallied; count() makes sorted runs of them, and has to come before
 * absorb(), which moves only such runs into the day's counts. With a budget attached, a day whose
 * new runs push the shared total past the limit writes the runs it holds to its spill and gives
 * its share back. merged() then reads spilled and held runs as one.
 */
#include "report/day_row.h"

#include <limits>

#include "common/line_buffer.h"
#include <tuple>

#include "common/byte_masks.h"
#include "common/html_escape.h"
#include "report/table_cells.h"

namespace scanreport {
namespace {

// The outcome categories a row can count under.
enum Category : std::size_t { Clean, Cured, Deleted, Quarantined, ActError, Denied, Error, Excluded, None };
// None is itself a slot, the ninth, so a row of no category is counted without a test and no index
// passes the end.
static_assert(std::tuple_size_v<CategoryCounts> == None + 1);

constexpr std::array<std::string_view, None> CategoryKeys = {"clean",   "cured",    "deleted", "quarantined",
                                                              "acterror", "denied", "error",   "excluded"};

// Rows of some results need more fields than every row needs.
bool has_fields_for_result(const ScanFields& fields) {
  // An infected row marked quarantined needs a quarantine field as well; one marked deleted does
  // without.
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

// An infection with some other action, such as IGNORED, still makes a row and counts its virus; it
// just lands in None.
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

// The most room a row's cells take: every text escaped, paths twice, and
// the fixed text of the ten lines.
std::size_t row_bound(const ScanFields& f) {
  // Virus and remark are both added though the row shows only one of them, so for these two the
  // bound errs on the large side.
  const std::size_t texts = f.date.size + f.time.size + f.host.size + f.address.size + 2 * f.file.size +
                            f.result.size + f.virus.size + f.remark.size + f.action.size + 2 * f.quarantine.size;
  return escaped_bound(texts) + FixedRowRoom;
}

// A row's cells after its checkbox's number.
void write_row_cells(RowCells& row, const ScanFields& f) {
  row.first_cells(f.date.view(), f.time.view(), f.host.view(), f.address.view());
  row.path(f.file.view());
  row.cell(f.result.view());
  const FieldView shown = f.virus.present() ? f.virus : f.remark;
  if (shown.present()) row.cell(shown.view()); else row.empty();
  if (f.action.present()) row.cell(f.action.view()); else row.empty();
  if (f.quarantine.present()) row.path(f.quarantine.view()); else row.empty();
  row.fixed("</tr>\n");
}

}  // namespace

bool makes_row(DayLine kind, const ScanFields& fields) {
  return kind == DayLine::Usable && has_fields_for_result(fields);
}

// Offsets stay right if the text moves as it grows, which pointers would not. Keys "/a" and "/bc"
// added to an empty text give {0, 2} and {2, 3}.
DayRowBatch::Span DayRowBatch::keep_key(std::string_view key) {
  const std::size_t offset = key_text_.size();
  key_text_.append(key);
  return Span{offset, key.size()};
}

void DayRowBatch::add_row(const ScanFields& f, std::string_view line) {
  // One search of the whole line settles whether any of its texts can hold an HTML special
  // character.
  RowCells row{rows.begin_row(row_bound(f)), first_html_special(line.data(), line.size()) == line.size()};
  write_row_cells(row, f);
  rows.end_row(row.out);
  file_keys_.push_back(keep_key(f.file.view()));
  // The client's key is its text, host "[" address "]".
  char client[2 * MaxLineLength + 3];
  char* end = put_text(client, f.host.view());
  *end++ = '[';
  end = put_text(end, f.address.view());
  *end++ = ']';
  tally_add(client_counts_, std::string_view(client, static_cast<std::size_t>(end - client)), 1);
  if (f.virus.present()) tally_add(virus_counts_, f.virus.view(), 1);
  ++categories[category_of(f)];
}

namespace {

void take_tally(TallyMap& tally, SortedCounts& into) {
  const auto records = tally.records();
  into.take_counted(
      records.size(), [&](std::size_t i) { return records[i].first; }, [&](std::size_t i) { return records[i].second; });
  tally.clear();
}

}  // namespace

// The views are made only now that the keys are all appended, since an append could move the text
// under them. The spans are emptied so that a second count does not take the same rows again.
void DayRowBatch::count_spans(std::vector<Span>& spans, SortedCounts& into) {
  keys_.clear();
  for (const Span& span : spans) keys_.emplace_back(key_text_.data() + span.offset, span.length);
  into.count_keys(keys_);
  spans.clear();
}

void DayRowBatch::count() {
  count_spans(file_keys_, files);
  take_tally(client_counts_, clients);
  take_tally(virus_counts_, viruses);
  // The views in keys_ point into this text, so it is emptied last.
  key_text_.clear();
}

void DayRowBatch::clear() {
  rows.clear();
  categories = {};
  files.clear();
  clients.clear();
  viruses.clear();
  file_keys_.clear();
  client_counts_.clear();
  virus_counts_.clear();
  key_text_.clear();
}

namespace {

constexpr DayCounts::Section Sections[] = {DayCounts::Clients, DayCounts::Viruses, DayCounts::Files};

// A merge that owns its sources.
class OwnedMerge final : public KeySource {
 public:
  explicit OwnedMerge(std::vector<std::unique_ptr<KeySource>> sources)
      : sources_(std::move(sources)), merge_(pointers(sources_)) {}
  bool next(std::string_view& key, std::int32_t& count) override { return merge_.next(key, count); }

 private:
  static std::vector<KeySource*> pointers(const std::vector<std::unique_ptr<KeySource>>& sources) {
    std::vector<KeySource*> all;
    for (const auto& source : sources) all.push_back(source.get());
    return all;
  }
  // Declared before merge_ because members are built in this order: merge_ takes pointers to
  // sources that must already be in their final owner. It is also destroyed first.
  std::vector<std::unique_ptr<KeySource>> sources_;
  KeyMerge merge_;
};

std::vector<std::unique_ptr<KeySource>> run_sources(const std::vector<SortedCounts>& runs) {
  std::vector<std::unique_ptr<KeySource>> sources;
  for (const SortedCounts& run : runs) sources.push_back(std::make_unique<RunSource>(run));
  return sources;
}

}  // namespace

// This day's own share is given back before it is overwritten, and the other's passes over with
// its runs. If this held 10 bytes and the other 30, the budget drops by 10 and the 30 stay
// counted, now to be released here alone.
DayCounts& DayCounts::operator=(DayCounts&& other) {
  release_budget();
  files = std::move(other.files);
  clients = std::move(other.clients);
  viruses = std::move(other.viruses);
  categories = other.categories;
  budget_ = other.budget_;
  held_ = other.held_;
  spilled_ = other.spilled_;
  spill_ = std::move(other.spill_);
  spilled_runs_ = other.spilled_runs_;
  other.budget_ = nullptr;
  other.held_ = 0;
  return *this;
}

DayCounts::~DayCounts() { release_budget(); }

// Zeroing held_ makes a second call harmless, as when the destructor follows a spill.
void DayCounts::release_budget() {
  if (budget_ != nullptr) budget_->held -= held_;
  held_ = 0;
}

std::vector<SortedCounts>& DayCounts::runs_of(Section section) {
  return section == Clients ? clients : section == Viruses ? viruses : files;
}

const std::vector<SortedCounts>& DayCounts::runs_of(Section section) const {
  return section == Clients ? clients : section == Viruses ? viruses : files;
}

// Until this is called absorb() neither measures runs nor spills them, and runs taken earlier are
// not charged to the budget.
void DayCounts::spill_into(int dir_fd, CountBudget& budget) {
  budget_ = &budget;
  spill_ = std::make_unique<CountSpill>(dir_fd);
}

void DayCounts::absorb(DayRowBatch& batch) {
  for (std::size_t c = 0; c < categories.size(); ++c) categories[c] += batch.categories[c];
  batch.categories = {};
  std::size_t added = 0;
  const auto take = [&](std::vector<SortedCounts>& runs, SortedCounts& run) {
    if (run.empty()) return;
    // The size has to be read before the run is moved away.
    added += run.memory();
    runs.emplace_back(std::move(run));
    run = SortedCounts{};
  };
  take(files, batch.files);
  take(clients, batch.clients);
  take(viruses, batch.viruses);
  if (budget_ == nullptr) return;
  held_ += added;
  // fetch_add returns the total before the addition, hence the second "+ added". With a limit of
  // 100 and 90 held, 20 more make 110 and this day spills; reaching exactly 100 does not. Only
  // this day's runs go, even if another day holds more.
  if (budget_->held.fetch_add(added) + added > budget_->limit) spill();
}

// Each section's runs held go to the file: as they are while the budget
// allows, else merged into one.
void DayCounts::spill() {
  spilled_ = true;
  for (const Section section : Sections) {
    std::vector<SortedCounts>& runs = runs_of(section);
    if (runs.empty()) continue;
    std::size_t& written = spilled_runs_[section];
    // With 128 allowed and 100 written, 20 runs go as they are and make 120; the next 20 would
    // make 140, so they are merged and add one, 121. An allowance of 0 always merges.
    if (written + runs.size() <= budget_->runs_spilled_as_they_are) {
      for (const SortedCounts& run : runs) {
        RunSource source(run);
        spill_->write_run(section, source);
      }
      written += runs.size();
    } else {
      OwnedMerge merge(run_sources(runs));
      spill_->write_run(section, merge);
      ++written;
    }
    // The sources above read from these runs, so they are dropped only after the write.
    runs.clear();
    runs.shrink_to_fit();
  }
  release_budget();
}

std::unique_ptr<KeySource> DayCounts::merged(Section section) const {
  std::vector<std::unique_ptr<KeySource>> sources;
  if (spill_ != nullptr) sources = spill_->runs(section);
  for (auto& source : run_sources(runs_of(section))) sources.push_back(std::move(source));
  return std::make_unique<OwnedMerge>(std::move(sources));
}

// Adding the rows of a category in steps of at most the largest count
// saturates exactly as adding them one by one does.
void add_categories(TallyMap& summary, const CategoryCounts& counts) {
  // 5,000,000,000 rows are added as 2,147,483,647 twice and then 705,032,706.
  constexpr std::int64_t Step = std::numeric_limits<std::int32_t>::max();
  // The loop ends before the slot of None, so rows of no category stay out of the summary, and a
  // count of zero adds no entry.
  for (std::size_t c = 0; c < CategoryKeys.size(); ++c) {
    for (std::int64_t left = counts[c]; left > 0; left -= Step) {
      tally_add(summary, CategoryKeys[c], static_cast<std::int32_t>(left < Step ? left : Step));
    }
  }
}

}  // namespace scanreport
