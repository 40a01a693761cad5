#include "model/budget.h"

#include <cstdio>

namespace talvern {

double column_water(const Column& c) {
  double w = 0.0;
  for (int i = 1; i <= c.n; ++i) w += c.bwo(i) * c.dzo(i);
  return w;
}

WaterBudget budget_piece(const WaterBudget& season, const WaterBudget& start) {
  WaterBudget b;
  b.w0 = start.w0;
  b.prcp = season.prcp - start.prcp;
  b.base = season.base - start.base;
  b.vapour = season.vapour - start.vapour;
  return b;
}

void write_budget(std::ostream& out, const WaterBudget& b, const Column& c) {
  const double change = column_water(c) - b.w0;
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

}  // namespace talvern
