/*
 * Closes the water and the energy budget of a run, each in one line of text. write_budget works
 * out its residual from the totals, while write_energy prints the one it is given and sets it
 * against the largest term.
 */
#include "report/run_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvern {

void write_budget(std::ostream& out, const WaterBudget& b, double water) {
  // With w0 = 20, water = 54, prcp = 100, base = -60 and vapour = 5, the change is 34, the outflow
  // 60 and the residual 100 - 60 - 5 - 34 = 1.
  const double change = water - b.w0;
  const double outflow = 0.0 - b.base;  // no signed zero in the line
  double residual = b.prcp - outflow - b.vapour - change;
  // A residual that rounds to nothing is printed as 0.000, not -0.000.
  if (residual < 0.0 && residual > -0.0005) residual = 0.0;
  char line[400];
  std::snprintf(line, sizeof line,
                " Water budget (kg/m2): precipitation %.3f, base outflow %.3f, vapour loss %.3f,"
                " storage change %.3f, residual %.3f",
                b.prcp, outflow, b.vapour, change, residual);
  out << line << '\n';
}

void write_energy(std::ostream& out, const EnergyTerms& e) {
  // The residual is left out, so that it is measured against the other terms and never against
  // itself.
  const double terms[] = {e.dh,         e.surface,    e.prcp,       e.base,
                          e.linear,     e.snow_liquid, e.vapour_ice, e.rain_first, e.conversion,
                          e.bottom,     e.thin,       e.dropped,    e.merged,
                          e.unconverged};
  double largest = 0.0;
  for (double x : terms) largest = std::max(largest, std::fabs(x));
  // The share keeps the sign of the residual. If all terms are zero it is set to 0 rather than
  // divided by zero.
  const double share = largest > 0.0 ? 100.0 * e.residual / largest : 0.0;
  // A value that would round to -0.000 becomes 0: -400 J/m2 is -0.0004 MJ/m2.
  auto mj = [](double x) {
    const double v = x / 1e6;
    return v < 0.0 && v > -0.0005 ? 0.0 : v;  // no -0.000
  };
  char line[600];
  std::snprintf(line, sizeof line,
                " Energy budget (MJ/m2): heat content change %.3f; surface %.3f, precipitation %.3f,"
                " base outflow %.3f, linearised surface flux %.3f, new snow's liquid frozen %.3f,"
                " vapour from the ice of a melting top node %.3f, last period's rain heat in a"
                " first step %.3f, melt-zone temperatures from the curve %.3f, bottom node held"
                " %.3f, thin top node %.3f, last snow node dropped %.3f, merges and splits %.3f,"
                " unconverged steps %.3f; residual %.3f (%.3f %% of the largest term)",
                mj(e.dh), mj(e.surface), mj(e.prcp), mj(e.base), mj(e.linear), mj(e.snow_liquid),
                mj(e.vapour_ice), mj(e.rain_first), mj(e.conversion),
                mj(e.bottom), mj(e.thin),
                mj(e.dropped), mj(e.merged), mj(e.unconverged), mj(e.residual),
                std::fabs(share) < 0.0005 ? 0.0 : share);
  out << line << '\n';
}

}  // namespace talvern
