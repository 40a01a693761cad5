// The water budget of a run: what the met file brought, what left the base of
// the snow, what was exchanged as vapour with the air, and the change of the
// water held in the column. Printed on the console at the end of the run.
#pragma once

#include <ostream>

#include "column/state.h"

namespace talvern {

struct WaterBudget {
  double w0 = 0.0;      // water in the column at the start (kg/m^2)
  double prcp = 0.0;    // precipitation of the met records read (kg/m^2)
  // Water that left at the base of the snow, negative down: everything the
  // periods booked as outflow, the water of a last snow node included (kg/m^2).
  double base = 0.0;
  double vapour = 0.0;  // net vapour lost by the column to the air (kg/m^2)
};

// The part of `season` after `start`: the accumulators' growth since then,
// starting from the water the column held at `start`.
WaterBudget budget_piece(const WaterBudget& season, const WaterBudget& start);

// Water held by the column, ice and liquid, on the old level (kg/m^2).
double column_water(const Column& c);

// Writes the budget line: inflow, outflow at the base, vapour loss, change of
// storage and the residual, all in kg/m^2.
// Rain on snow-free ground passes the ground surface and counts as outflow.
void write_budget(std::ostream& out, const WaterBudget& b, const Column& c);

}  // namespace talvern
