// New liquid content and temperature of a node solved in its melt zone.
#pragma once

#include "column/events.h"
#include "column/state.h"

namespace talvern {

// Converts the solved phase-change liquid density x (kg/m^3) of melt-zone
// node i into its new bl and t by inverting the liquid-water curve.
// Reads blo, dzo, dz, bw, udiv, dlf, td13, dbldt of the node, st.dt, and
// afree, abnd43, bwmin, tfrz, tthaw of its layer type. blfrz and blthaw are
// the node's liquid densities at the lower and upper melt-zone limits.
// canrestart: the step may still be shortened (a rejection shortens it to
// at most cfg.dtmin; the tolerance follows cfg.errtallowd). A Newton
// iteration that does not converge in 200 steps is recorded in `events`.
// Returns 1 when it rejected the step: st.dt has been shortened and the
// caller resets the step; 0 when the node was converted.
int ftemp(Column& c, const LayerTypes& lt, const RunConfig& cfg, StepCtl& st, int i,
          double x, double blfrz, double blthaw, bool canrestart, Events& events);

}  // namespace talvern
