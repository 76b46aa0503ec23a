#pragma once

#include <string>

#include "scanlog/log_source.h"

namespace scanreport {

// Opens the scan log at `path` into `source` and starts it with `plan`.
// False when it cannot be opened for reading.
bool open_log(const std::string& path, const ReadPlan& plan, LogSource& source);

}  // namespace scanreport
