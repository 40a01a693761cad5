// The compact period report: one line per reported period with the snow
// water equivalent, snow depth, outflow and cold content beside the surface
// and interface temperatures, followed at print times by a node profile.
#pragma once

#include <ostream>

#include "column/state.h"

namespace talvern {

// Snow-cover totals over the snow nodes nsoil+1..n (all 0 without snow).
struct SnowTotals {
  double swe = 0.0;  // snow water equivalent (kg/m^2)
  double hs = 0.0;   // snow depth (m)
  double cc = 0.0;   // cold content (J/m^2)
};
SnowTotals snowtotals(const Column& c);

// Called at the end of every met period when ioutfmt >= 2. With ioutfmt = 2
// only print times are reported and the profile covers the snow and the top
// soil node; with ioutfmt >= 3 every period gets its line and the profile
// covers all nodes. rs.uflow is the water that crossed the base of the snow
// in the period (negative downward); it is printed as a positive outflow.
void write2(std::ostream& report, const Column& c, const LayerTypes& lt, const RunConfig& cfg,
            const MetState& met, const StepCtl& st, const RunStats& rs);

}  // namespace talvern
