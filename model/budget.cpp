/*
 * Totals the column's water node by node and subtracts one budget snapshot from another.
 */
#include "model/budget.h"

namespace talvern {

double column_water(const Column& c) {
  double w = 0.0;
  for (int i = 1; i <= c.n; ++i) w += c.bwo(i) * c.dzo(i);
  return w;
}

WaterBudget budget_piece(const WaterBudget& season, const WaterBudget& start) {
  WaterBudget b;
  // A starting level, not an accumulator, so it is copied.
  b.w0 = start.w0;
  b.prcp = season.prcp - start.prcp;
  b.base = season.base - start.base;
  b.vapour = season.vapour - start.vapour;
  return b;
}

}  // namespace talvern
