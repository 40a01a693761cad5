// The closing lines of a run on the console: its water budget and its energy
// budget.
#pragma once

#include <ostream>

#include "column/budget.h"

namespace talvern {

// Writes the budget line: inflow, outflow at the base, vapour loss, change of
// storage and the residual, all in kg/m^2.
// Rain on snow-free ground passes the ground surface and counts as outflow.
// `water` is what the column holds now (kg/m^2).
void write_budget(std::ostream& out, const WaterBudget& b, double water);

// Writes the budget line of the run: the terms in MJ/m^2 and the residual
// also in % of the largest term.
void write_energy(std::ostream& out, const EnergyTerms& e);

}  // namespace talvern
