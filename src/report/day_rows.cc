#include "report/day_rows.h"

#include "report/chunked_rows.h"
#include "report/day_row.h"
#include "scanlog/day_lines.h"

namespace scanreport {

void write_day_rows(TallyMap& clients, TallyMap& viruses, TallyMap& files, TallyMap& summary, LogReader& log,
                    OutputFile& report_txt, DateStamp day, LineBuffer& held, RowColour& colour) {
  RowTallies tallies(clients, viruses, files);
  RowSequence sequence{0, colour.second};
  DayClassifier classifier(day);
  const auto row = [&](const ScanFields& fields, const HeldLine& line) {
    const DayLine kind = classifier.classify(fields);
    if (makes_row(kind, fields)) {
      write_row(report_txt, sequence, fields, line);
      count_row(tallies, fields);
    }
    return kind != DayLine::EndOfDay;
  };
  HeldLine line;
  ScanFields fields;
  line.take_held(held);
  parse_scan_fields(fields, line.text(), line.separators());
  bool last_in_line = true;
  if (row(fields, line)) {
    line.copy_to(held);
    const ChunkedRows chunked = write_rows_in_chunks(log, day, report_txt, sequence, tallies, held);
    if (chunked == ChunkedRows::RegionDone) line.take_held(held);
    last_in_line = chunked == ChunkedRows::NotRun || chunked == ChunkedRows::RegionDone;
    if (last_in_line) for_each_next_line(log, line, fields, row);
  }
  if (last_in_line) line.copy_to(held);
  colour.second = sequence.second;
  tallies.files.flush();
  add_categories(summary, tallies.categories);
}

}  // namespace scanreport
