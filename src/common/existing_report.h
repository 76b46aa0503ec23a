#pragma once

#include <string>

namespace scanreport {

// Whether a report already in place holds rows, so that a run which finds
// no line of its day does not replace it by one without. A day's
// report.txt holds its rows alone; a quarantine.htm holds its rows after
// its heading.
bool day_report_has_rows(const std::string& report_txt);
bool quarantine_table_has_rows(const std::string& quarantine_htm);

}  // namespace scanreport
