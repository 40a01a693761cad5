// The new level after the heat solve: densities and phase of every node, the
// specific heat of ice, the melt flags and the net liquid outflow.
#pragma once

#include "column/state.h"
#include "numerics/isa.h"

namespace talvern {

// Specific heat of ice at temperature t: ci_slope * t - ci_offset (J/kg-K),
// 7.8 and 13.3 held in single precision.
constexpr double ci_slope = 7.800000190734863;
constexpr double ci_offset = 13.300000190734863;

// Keeps fl and dzo of the snow nodes as they were before the step (flo,
// dzcmp), derives the densities of the new level (density_new_column), flags
// as thin a melted-away node and the node below it, and sets each node's ci
// and melt flag (the top node's cleared when it is thin, thintop) and its net
// liquid outflow udiv, the mean of the old and the new level's (0 in the
// soil). The kernels of instruction set isa, by default the run's.
void new_level_update(Column& c, const LayerTypes& lt, bool thintop, Isa isa);
void new_level_update(Column& c, const LayerTypes& lt, bool thintop);

}  // namespace talvern
