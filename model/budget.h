// The water budget of a run: what the met file brought, what left the base of
// the snow, what was exchanged as vapour with the air, and the change of the
// water held in the column. Printed on the console at the end of the run
// (report/run_budget.h).
#pragma once

#include "column/budget.h"
#include "column/state.h"

namespace talvern {

// The part of `season` after `start`: the accumulators' growth since then,
// starting from the water the column held at `start`.
WaterBudget budget_piece(const WaterBudget& season, const WaterBudget& start);

// Water held by the column, ice and liquid, on the old level (kg/m^2).
double column_water(const Column& c);

}  // namespace talvern
