// Melt-zone limits, soil water limits and nodal heights on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "structure/fz.h"
#include "input/meltzone.h"
#include "input/wlimit.h"
#include "column/state.h"
#include "textio/stop.h"

namespace talvern {
namespace {

TEST(MeltzoneLimits, LatentHeatBalancesSensibleHeat) {
  // At the lower limit the latent heat of the free-water curve per kelvin,
  // lf*w*2/(a^2*td^3), equals the frozen capacity w*cice + cvdry; at the upper
  // limit lf*w*2*a^2*td equals the thawed capacity w*cl + cvdry.
  PhysConst pc;
  LayerTypes lt;
  lt.afree(1) = 100.0;  // snow
  lt.afree(2) = 0.9523809675862188;  // clay
  lt.cvdry(2) = 800000.0;
  lt.vsolid(2) = 1000.0 / 2700.0;
  lt.bwmin(2) = 150.0;
  for (int k : {1, 2}) {
    meltzone(lt, k, pc);
    const double a = lt.afree(k);
    const double w = k == 1 ? 1.0 : ((1.0 - lt.vsolid(k)) * 917.0 + lt.bwmin(k)) / 2.0;
    const double tdf = lt.tdfrz(k), tdt = lt.tdthaw(k);
    // exponent 0.33333 instead of 1/3 leaves a small mismatch
    EXPECT_NEAR(pc.lf * w * 2.0 / (a * a * tdf * tdf * tdf) / (w * pc.cice + lt.cvdry(k)), 1.0, 2e-4);
    // (tdthaw is recovered from 273.15 - tthaw, which costs digits)
    EXPECT_NEAR(pc.lf * w * 2.0 * a * a * tdt / (w * pc.cl + lt.cvdry(k)), 1.0, 1e-6);
    EXPECT_NEAR(lt.tdfrz13(k), std::pow(tdf, 0.33333), 1e-15);
    EXPECT_NEAR(lt.flthaw(k), 1.0 / ((a * tdt) * (a * tdt) + 1.0), 1e-15);
    EXPECT_LT(lt.tfrz(k), lt.tthaw(k));
  }
  EXPECT_NEAR(lt.tfrz(1), 272.834, 5e-4);
  EXPECT_NEAR(lt.tthaw(1), 273.15, 1e-6);
}

TEST(WlimitBounds, RaisesCutsOrStops) {
  // Sand: por = 1 - 1600/2700, ice saturation 917*0.95f*por = 354.91
  const double por = 1.0 - 1600.0 / 2700.0;
  struct Case {
    double bw, bwmin, want;
    bool warns;
  } cases[] = {
      {300.0, 60.0, 300.0, false},
      {400.0, 60.0, 354.91295850939224, false},
      {30.0, 60.0, 60.0, true},
      {60.0, 60.0, 60.0, false},
  };
  for (const Case& k : cases) {
    std::ostringstream con;
    double bw = k.bw;
    wlimit(bw, k.bwmin, 917.0, por, con);
    EXPECT_NEAR(bw, k.want, 1e-11) << k.bw;
    EXPECT_EQ(con.str().find("below minimum") != std::string::npos, k.warns) << k.bw;
  }
  // Bound water beyond the pores: warning when raised, then the saturation
  // message and a stop that prints nothing more.
  std::ostringstream con;
  double bw = 100.0;
  try {
    wlimit(bw, 400.0, 917.0, por, con);
    FAIL() << "no stop";
  } catch (const RunStop& e) {
    EXPECT_STREQ(e.what(), "");
  }
  EXPECT_NE(con.str().find("below minimum"), std::string::npos);
  EXPECT_NE(con.str().find(" Minimum water content for this soil type exceeds saturation.  Either "
                           "lower the plasticity index or increase the porosity and restart the "
                           "program\n"),
            std::string::npos);
}

TEST(FzHeights, MidpointsAndSnowDepth) {
  NodeArr<double> z, dz;
  double hs = -1.0;
  for (int i = 1; i <= 5; ++i) dz(i) = 0.1;
  fz(z, dz, hs, 3, 5);
  const double want[] = {0, 0.05, 0.15, 0.25, 0.35, 0.45};
  for (int i = 1; i <= 5; ++i) EXPECT_NEAR(z(i), want[i], 1e-15) << i;
  EXPECT_NEAR(hs, 0.2, 1e-15);

  // Snow only (nsoil = 0): node 1 is left out of the depth.
  dz(1) = 0.3;
  fz(z, dz, hs, 0, 2);
  EXPECT_NEAR(z(2), 0.35, 1e-15);  // 0.15 + (0.3 + 0.1)/2
  EXPECT_NEAR(hs, 0.1, 1e-15);

  // A single node: no snow depth.
  fz(z, dz, hs, 1, 1);
  EXPECT_EQ(z(1), 0.15);
  EXPECT_EQ(hs, 0.0);
}

}  // namespace
}  // namespace talvern
