/*
 * Condenses the column into one record per period: snow sums, interface temperature and outflow.
 */
#include "structure/period_diagnostics.h"

namespace talvern {

SnowTotals snowtotals(const Column& c) {
  SnowTotals s;
  for (int i = c.nsoil + 1; i <= c.n; ++i) {
    s.swe += c.dz(i) * c.bw(i);
    s.hs += c.dz(i);
    s.cc += (tfreeze - c.t(i)) * c.bw(i) * c.dz(i) * c.ct(i);
  }
  return s;
}

double snowgroundtemp(const Column& c) {
  const int s = c.nsoil;
  if (s < 1) return c.t(1);
  if (s >= c.n) return c.t(s);
  const double dsum = c.dz(s + 1) + c.dz(s);
  if (dsum <= 0.0) return 0.5 * (c.t(s) + c.t(s + 1));  // no thickness to weight by
  // Each temperature takes the other node's thickness as weight, since the thinner node's
  // mid-point lies nearer: 273 K over 0.01 m and 269 K over 0.03 m give 272 K.
  return (c.t(s) * c.dz(s + 1) + c.t(s + 1) * c.dz(s)) / dsum;
}

PeriodDiagnostics period_diagnostics(const Column& c, const RunStats& rs) {
  PeriodDiagnostics d;
  d.snow = snowtotals(c);
  d.tsg = snowgroundtemp(c);
  d.outflow = 0.0 - rs.uflow;  // 0 - x keeps an empty period at +0
  return d;
}

}  // namespace talvern
