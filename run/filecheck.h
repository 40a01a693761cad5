// Write errors of the report, the energy-budget table and the outflow table:
// checked at the end of every period (CaseFileCheck, the first observer of a
// run) and after the final flush and close.
#pragma once

#include <ostream>
#include <string>

#include "model/observer.h"

namespace talvern {

// Throws OutputError naming `name` when `f` has failed.
void check_written(const std::ostream& f, const std::string& name);

class CaseFileCheck : public RunObserver {
 public:
  void period_end(const Model& m) override;
};

// Flushes and closes the three output files of the case, then checks them.
void close_case_outputs(Model& m);

}  // namespace talvern
