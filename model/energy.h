// The energy budget of a run: the change of the column's heat content against
// the energy that crossed its boundaries, with the places where the model's
// own rules set or drop energy booked as terms of their own.
//
// Heat content: sensible and latent heat of every node, counted from liquid
// water at 273.15 K: per m^2, the dry solids cvdry dz (T - 273.15), the ice
// -lf + the integral of the ice's specific heat ci = 7.8 T - 13.3 from
// 273.15 K to T, the liquid water cl (T - 273.15). Water that enters or leaves
// the column carries its heat content with it on the same reference.
#pragma once

#include "column/budget.h"
#include "column/state.h"

namespace talvern {

struct EnergyBudget {
  EnergyTerms run, period;
  double h0 = 0.0;      // heat content at the start of the run
  double h_last = 0.0;  // after the last accepted step and its merges
  // Old-level heat sources (and the solar among them) lost with a dropped
  // node, to be booked at the next step.
  double sources_lost = 0.0, solar_lost = 0.0;
  bool snow_before = false;  // the column had snow at the end of the last step
  bool thin_step = false;  // the step's top node had its temperature prescribed
  double conversion = 0.0;  // of the last solution, booked when its step is accepted
  double h_struct = 0.0;   // heat content before the merges of this step
  double top_sources = 0.0, top_solar = 0.0;  // the top node's, before the merges
  int nosnow_struct = 0;
};

// Heat content of node i on the old (to, bwo, blo, dzo) or the new level.
double node_heat(const Column& c, const LayerTypes& lt, const PhysConst& pc, int i, bool old);
double column_heat(const Column& c, const LayerTypes& lt, const PhysConst& pc, bool old);

struct Model;

// At the start of a run (after a restart state has been taken).
void energy_start(Model& m);
// After an accepted step, before the old level moves on; `forced` when the
// step failed its criteria at the minimum length and was accepted anyway.
// The same sweep over the nodes books the step's vapour loss in the water
// budget (m.budget.vapour).
void energy_step(Model& m, bool forced);
// After the heat equation has been solved and converted back to temperatures.
void energy_solved(Model& m);
// Around the splitting and merging of nodes after an accepted step;
// `changed` when a node was split, merged or dropped.
void energy_structure_begin(Model& m);
void energy_structure_end(Model& m, bool changed);

}  // namespace talvern
