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

#include <ostream>

#include "column/state.h"

namespace talvern {

// Energy per unit area (J/m^2), each term counted into the column.
struct EnergyTerms {
  double dh = 0.0;       // change of the column's heat content
  double surface = 0.0;  // net solar and longwave radiation, sensible and latent heat, and
                         // the heat content of the vapour exchanged with the air
  double prcp = 0.0;     // heat content of the rain and snow that joined the column
                         // (on bare ground: the heat the rain gives up as it runs off)
  double base = 0.0;     // heat content of the water leaving at the base of the snow
  // What the heat equation took from the surface flux linearised about the
  // old surface temperature, beyond the flux at the new temperature.
  double linear = 0.0;
  // The latent heat of the liquid water of new snow that joins the top node,
  // which the heat equation takes as ice.
  double snow_liquid = 0.0;
  // The heat of fusion of the vapour a top node in its melt zone exchanges,
  // which it takes from its ice.
  double vapour_ice = 0.0;
  // At the first step of a period the old half of the rain's heat is the
  // last period's (from 0 K) while its water is the new period's.
  double rain_first = 0.0;
  // A node in its melt zone is solved for its phase change; its temperature
  // then comes from the freezing curve, not from the solution: the sensible
  // heat of the difference, and the column's boundary fluxes at it.
  double conversion = 0.0;
  double bottom = 0.0;   // heat the bottom node, held at its temperature, gives to the column
  double thin = 0.0;     // set by a thin top node's prescribed temperature
  double dropped = 0.0;  // the heat of the last snow node, dropped when the snow is gone
  double merged = 0.0;   // the change of heat content in merging and splitting nodes
  double unconverged = 0.0;  // imbalance of steps accepted at the minimum length unconverged
  double residual = 0.0;     // what the terms leave: the imbalance the step control accepts

  EnergyTerms& operator+=(const EnergyTerms& o);
};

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
void energy_step(Model& m, bool forced);
// After the heat equation has been solved and converted back to temperatures.
void energy_solved(Model& m);
// Around the splitting and merging of nodes after an accepted step;
// `changed` when a node was split, merged or dropped.
void energy_structure_begin(Model& m);
void energy_structure_end(Model& m, bool changed);

// Writes the budget line of the run: the terms in MJ/m^2 and the residual
// also in % of the largest term.
void write_energy(std::ostream& out, const EnergyTerms& e);

}  // namespace talvern
