// The period values the report and the series share, from a column small
// enough to work them out by hand.
#include <gtest/gtest.h>

#include "structure/period_diagnostics.h"

namespace talvern {
namespace {

TEST(PeriodDiagnostics, SnowTotalsOfOneColdNode) {
  // 10 K below 273.15 with bw = 300, dz = 0.1, ct = 2000: about 600000 J/m^2.
  Column c;
  c.n = 2;
  c.nsoil = 1;
  c.t(2) = 263.15;
  c.bw(2) = 300.0;
  c.dz(2) = 0.1;
  c.ct(2) = 2000.0;
  c.bw(1) = 500.0;  // soil water is not snow water
  c.dz(1) = 1.0;
  const SnowTotals s = snowtotals(c);
  EXPECT_NEAR(599999.6338, s.cc, 1e-3);
  EXPECT_DOUBLE_EQ(30.0, s.swe);
  EXPECT_DOUBLE_EQ(0.1, s.hs);
}

}  // namespace
}  // namespace talvern
