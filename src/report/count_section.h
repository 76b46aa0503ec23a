#pragma once

#include <string_view>

#include "common/output_file.h"
#include "common/worker_threads.h"
#include "report/day_row.h"
#include "summary/ranking.h"
#include "summary/summary_json_behind.h"

namespace scanreport {

// Runs on the calling thread, which hands ranges of keys to the workers and
// writes what they give in order.

/// Writes a section of a day's summary text file: its header, then every
/// key its rows counted, in key order, once, with its counts added up, each
/// also given to `top`. With `workers` (null for none), and every run held in
/// memory, the keys are cut into ranges at keys taken from the runs, each
/// range merged on a worker and written in turn: a key falls in one range
/// whichever runs hold it, so the bytes are those of one merge of all runs.
/// That merge is the last step of a day's report and, for a day of 100,000
/// distinct paths, took a third of the run on the one thread that writes.
/// With `json`, the stream that makes summary.json from the text, each
/// range's entries of it are made on the worker too, and given to it in
/// place of the range's lines: converted behind on one thread, the bench's
/// last day waited 7 to 10 ms for them.
void write_count_section(OutputFile& out, std::string_view title, const DayCounts& counts,
                         DayCounts::Section section, TopTen& top, WorkerPool* workers,
                         SummaryJsonBehind* json = nullptr);

}  // namespace scanreport
