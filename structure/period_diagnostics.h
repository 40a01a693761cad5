// The values of the column at the end of a met period that both the printed
// report and the CSV and NetCDF series show: computed once per period, read
// by both.
#pragma once

#include "column/state.h"

namespace talvern {

// Snow-cover totals over the snow nodes nsoil+1..n (all 0 without snow).
struct SnowTotals {
  double swe = 0.0;  // snow water equivalent (kg/m^2)
  double hs = 0.0;   // snow depth (m)
  double cc = 0.0;   // cold content (J/m^2)
};
SnowTotals snowtotals(const Column& c);

// Temperature at the snow/ground interface: linear interpolation between the
// mid-points of the top soil node and the lowest snow node; the surface node
// temperature of a snow-free column; t(1) when the column has no soil node.
double snowgroundtemp(const Column& c);

struct PeriodDiagnostics {
  SnowTotals snow;
  double tsg = 0.0;      // snow/ground interface temperature (K)
  double outflow = 0.0;  // water that left the base of the snow in the period, positive (kg/m^2)
};

// The period's diagnostics from the column and the period's base outflow
// rs.uflow (negative downward).
PeriodDiagnostics period_diagnostics(const Column& c, const RunStats& rs);

}  // namespace talvern
