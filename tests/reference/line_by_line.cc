/*
 * Finds a day in the log and then writes its table rows, passing the position on through the held
 * line. seek_day takes the day's first line off the cursor and keeps it in the buffer, so
 * write_day_rows must be given the same cursor and buffer afterwards, or that line's row is lost.
 */
#include "reference/line_by_line.h"

#include <cstring>
#include <string>

#include "reference/tallies.h"
#include "report/day_rows.h"
#include "scanlog/day_seek.h"
#include "scanlog/line_dates.h"
#include "scanlog/scan_record.h"

namespace scanreport {

DateStamp seek_day(LogCursor& log, LineBuffer& held, DateStamp day) {
  const DaySeek seek{day, day};
  DateStamp last_date = 0;
  LogLine line;
  while (log.next(line)) {
    // An overlong line counts as date 0, so a log that ends in one gives 0, not the date before
    // it.
    last_date = line.overlong ? 0 : line_date(line.text);
    if (!seek.finds(last_date)) continue;
    const std::string_view kept = without_trailing_blanks(line_text(line.text));
    std::memcpy(held.data(), kept.data(), kept.size());
    held[kept.size()] = '\0';
    return last_date;
  }
  held[0] = '\0';
  return last_date;
}

void write_day_rows(TallyMap& clients, TallyMap& viruses, TallyMap& files, TallyMap& summary, LogCursor& log,
                    OutputFile& report_txt, DateStamp day, LineBuffer& held, RowColour& colour) {
  DayRows rows(day, report_txt, colour.second);
  std::string last = held.data();
  // The held line comes first; it lies just before the lines the log gives next.
  if (row_date(last) == day) rows.take_line(last);
  LogLine line;
  while (log.next(line)) {
    if (line.overlong) continue;
    // A copy is needed because the cursor's line lasts only until the next call, while the last
    // one goes into held after the loop.
    last.assign(line_text(line.text));
    if (row_date(line.text) == day) rows.take_line(line.text);
  }
  rows.flush();
  std::memcpy(held.data(), last.data(), last.size());
  held[last.size()] = '\0';
  colour.second = rows.second_colour();
  add_runs(clients, rows.counts().clients);
  add_runs(viruses, rows.counts().viruses);
  add_runs(files, rows.counts().files);
  add_categories(summary, rows.counts().categories);
}

}  // namespace scanreport
