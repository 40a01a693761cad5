// The printed report in its full form: the run header with the echo of the
// input and the initial profile, the periodic profile table and the
// per-period time-series line.
#pragma once

#include <ostream>
#include <string>

#include "column/state.h"
#include "structure/period_diagnostics.h"

namespace talvern {

// True when the period `iper` is a print time for the interval `pinv` (hr):
// pinv = 99, the second period, or iper a whole multiple of pinv. A zero
// interval has no multiples, so only the second period qualifies.
bool isprinttime(double pinv, int iper);

// Phase letter of node i: "T" above the thaw limit of its layer type, "M" in
// the melt zone (both limits included), "F" below it.
char nodephase(const Column& c, const LayerTypes& lt, int i);

// Writes one profile row of node i (bulk water and liquid densities given by
// the caller, since the full report shows the old level).
void writeprofilerow(std::ostream& report, const Column& c, const LayerTypes& lt, int i,
                     double bwi, double bli);

// Called at the end of every met period when the full report is selected.
// Period 1 prints the run header (and clears the `dest` marks of estimated
// grain diameters as the initial profile is echoed); later periods print the
// profile table and time-series heading at print times, then the period's
// time-series line, with the interface temperature of `pd`.
void write(std::ostream& report, Column& c, const LayerTypes& lt, const RunConfig& cfg,
           const MetState& met, const StepCtl& st, const RunStats& rs,
           const PeriodDiagnostics& pd);

// The run header: the echo of the input and the profile the run starts from
// (clearing the `dest` marks). A restarted run prints it with its state.
void writeheader(std::ostream& report, Column& c, const LayerTypes& lt, const RunConfig& cfg);

}  // namespace talvern
