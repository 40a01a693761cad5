// The records of a run's budgets: the water the run received and gave, and
// the energy terms of the column's heat balance. Kept by the model
// (model/budget.h, model/energy.h), printed by the report (report/run_budget.h).
#pragma once

namespace talvern {

struct WaterBudget {
  double w0 = 0.0;      // water in the column at the start (kg/m^2)
  double prcp = 0.0;    // precipitation of the met records read (kg/m^2)
  // Water that left at the base of the snow, negative down: everything the
  // periods booked as outflow, the water of a last snow node included (kg/m^2).
  double base = 0.0;
  double vapour = 0.0;  // net vapour lost by the column to the air (kg/m^2)
};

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

inline EnergyTerms& EnergyTerms::operator+=(const EnergyTerms& o) {
  dh += o.dh;
  surface += o.surface;
  prcp += o.prcp;
  base += o.base;
  linear += o.linear;
  snow_liquid += o.snow_liquid;
  vapour_ice += o.vapour_ice;
  rain_first += o.rain_first;
  conversion += o.conversion;
  bottom += o.bottom;
  thin += o.thin;
  dropped += o.dropped;
  merged += o.merged;
  unconverged += o.unconverged;
  residual += o.residual;
  return *this;
}

}  // namespace talvern
