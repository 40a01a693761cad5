// The whole met file checked before the run's first pass.
#pragma once

#include <filesystem>
#include <string>

#include "column/state.h"

namespace talvern {

// Reads every record of the met file at `met` (named `met_name` in
// messages) as the run will read it, and stops with status 2 when the file
// holds no record, when the end of the file cuts its last record short, or
// when two consecutive records do not lie one met period apart by their day
// of year, hour and minute (at the wrap from day 365 or 366 to day 1 the year
// may stay or advance by one). A record's values are checked as the run
// checks them (status 1). When `tm` is given (itm of 1 or more), the
// measured-temperature file is read along the records as the run reads it,
// its messages kept, status 2.
void checkmet(const std::filesystem::path& met, const std::string& met_name,
              const RunConfig& cfg, const std::filesystem::path* tm, const std::string& tm_name);

}  // namespace talvern
