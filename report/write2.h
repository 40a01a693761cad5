// The compact period report: one line per reported period with the snow
// water equivalent, snow depth, outflow and cold content beside the surface
// and interface temperatures, followed at print times by a node profile.
#pragma once

#include <ostream>

#include "column/state.h"
#include "structure/period_diagnostics.h"

namespace talvern {

// Called at the end of every met period when ioutfmt >= 2. With ioutfmt = 2
// only print times are reported and the profile covers the snow and the top
// soil node; with ioutfmt >= 3 every period gets its line and the profile
// covers all nodes. `pd` holds the period's snow totals, interface
// temperature and base outflow.
void write2(std::ostream& report, const Column& c, const LayerTypes& lt, const RunConfig& cfg,
            const MetState& met, const StepCtl& st, const PeriodDiagnostics& pd);

}  // namespace talvern
