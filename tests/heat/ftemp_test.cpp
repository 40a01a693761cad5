#include "heat/ftemp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "heat/dblcurve.h"
#include "step/reset.h"
#include "structure/fliquid.h"
#include "tests/support/column.h"
#include "tests/support/event_text.h"

using namespace talvern;

namespace {

// Column: node 1 soil (bottom), node 2 the melt-zone node under test.
class HeatFtemp : public ::testing::Test {
 protected:
  void SetUp() override {
    test::soil_and_snow_types(lt, pc);
    c.n = c.nold = 2;
    c.nsoil = 1;
    test::set_node(c, lt, 1, 1, 280.0, 300.0, 0.2, 1.0);
    st.dt = 60.0;
  }
  int run(double x, double blfrz, double blthaw, bool canrestart, double dtmin = 30.0,
          double errt = 0.05) {
    return rejected(ftemp(c, lt, limits(dtmin, errt), st, 2, x, blfrz, blthaw, canrestart, events));
  }
  // The step limits: the minimum step (s) and the allowed temperature error (K).
  static RunConfig limits(double dtmin, double errt) {
    RunConfig cfg;
    cfg.dtmin = dtmin;
    cfg.errtallowd = errt;
    return cfg;
  }
  // A rejection is followed by the step's reset, as the pass does.
  int rejected(int ret) {
    if (ret == 1) reset(c, lt, st);
    return ret;
  }
  PhysConst pc;
  LayerTypes lt;
  Column c;
  StepCtl st;
  Events events;
};

TEST_F(HeatFtemp, SnowClosedForm) {
  // bw = 400, bl = 30*0.1/0.1 + 10 = 40: r = 10, t = 273.15 - 3/100 = 273.12.
  test::set_node(c, lt, 2, 2, 273.0, 400.0, 0.1, 0.2);
  c.blo(2) = 30.0;
  EXPECT_EQ(run(10.0, 1.0, 400.0, true), 0);
  EXPECT_DOUBLE_EQ(c.bl(2), 40.0);
  EXPECT_NEAR(c.t(2), 273.12, 1e-12);
}

TEST_F(HeatFtemp, LiquidAboveWaterKeepsSomeIce) {
  test::set_node(c, lt, 2, 2, 273.0, 400.0, 0.1, 0.2);
  c.blo(2) = 30.0;
  EXPECT_EQ(run(380.0, 1.0, 400.0, true), 0);  // bl = 410 < 1.05*400, > bw
  EXPECT_DOUBLE_EQ(c.bl(2), 400.0 - 1e-12);
  EXPECT_LT(c.t(2), 273.15);
  EXPECT_GT(c.t(2), 273.15 - 1e-8);
}

TEST_F(HeatFtemp, BoundWaterOnlyClosedForm) {
  // bw = bwmin: bl = bwmin/(1 + abnd43*td^(4/3)) inverts to the chosen td.
  const double bwmin = lt.bwmin(1);
  test::set_node(c, lt, 2, 1, 271.0, bwmin, 0.1, 1.0);
  const double td = 1.7;
  const double blstar = bwmin / (1.0 + lt.abnd43(1) * std::pow(td, 4.0 / 3.0));
  EXPECT_EQ(run(blstar - c.blo(2), 0.0, 1e9, true), 0);
  EXPECT_NEAR(c.t(2), 273.15 - td, 1e-9);
}

TEST_F(HeatFtemp, NewtonFindsTemperatureOfTheSolvedLiquid) {
  // Soil with free and bound water. The liquid that the curve gives at T* is
  // produced through x (with outflow and a thinner node); the inversion must
  // return T*.
  const double bw = 300.0;
  for (double tstar : {273.15 - 0.02, 272.0, 270.0}) {
    test::set_node(c, lt, 2, 1, 272.5, bw, 0.1, 1.0);  // td13 from the old state
    c.dz(2) = 0.09;
    c.udiv(2) = 1e-4;
    c.dlf(2) = 0.5;
    const double td = 273.15 - tstar;
    const double xf = lt.afree(1) * td;
    const double dlfs = 1.0 / (1 + xf * xf);
    const double blstar = fliquid(bw, td, lt.bwmin(1), lt.abnd43(1), std::cbrt(td), dlfs);
    c.dbldt(2) = dblcurve(td, bw, lt.bwmin(1), lt.afree(1), lt.abnd43(1), std::cbrt(td), dlfs, 1);
    const double base = (c.blo(2) * 0.1 - 1e-4 * 0.5 * 60.0) / 0.09;
    EXPECT_EQ(run(blstar - base, 0.0, 1e9, true), 0);
    EXPECT_NEAR(c.bl(2), blstar, 1e-9);
    // The liquid the curve gives at the returned temperature is the solved one.
    const double tdr = 273.15 - c.t(2);
    const double xr = lt.afree(1) * tdr;
    const double blr =
        fliquid(bw, tdr, lt.bwmin(1), lt.abnd43(1), std::cbrt(tdr), 1.0 / (1 + xr * xr));
    EXPECT_NEAR(blr, blstar, 1e-5 * blstar) << "T*=" << tstar;
    EXPECT_NEAR(c.t(2), tstar, 1e-5) << "T*=" << tstar;
  }
}

struct LimitCase {
  const char* name;
  double x;            // solved liquid change (blo = 40, dz unchanged)
  bool canrestart;
  double dtmin;
  int ret;
  double dt_after;     // step length after the call
  double bl_after;     // clamped liquid when converted
};

TEST_F(HeatFtemp, MeltZoneLimitsRejectOrClamp) {
  // blfrz = 20, blthaw = 200: limits 0.95*20 = 19 and 1.05*200 = 210.
  const LimitCase cases[] = {
      {"low, restart", -30.0, true, 30.0, 1, 0.1, 0},
      {"low, restart, short dtmin", -30.0, true, 0.05, 1, 0.05, 0},
      {"low, no restart", -30.0, false, 30.0, 0, 60.0, 19.0},
      {"high, restart", 200.0, true, 30.0, 1, 0.1, 0},
      {"high, no restart", 200.0, false, 30.0, 0, 60.0, 210.0},
  };
  for (const auto& k : cases) {
    test::set_node(c, lt, 2, 2, 273.0, 400.0, 0.1, 0.2);
    c.blo(2) = 40.0;
    c.ithin(2) = 1;  // cleared by the step reset
    st.dt = 60.0;
    EXPECT_EQ(run(k.x, 20.0, 200.0, k.canrestart, k.dtmin), k.ret) << k.name;
    EXPECT_DOUBLE_EQ(st.dt, k.dt_after) << k.name;
    if (k.ret == 1) {
      EXPECT_EQ(c.ithin(2), 0) << k.name;
    } else {
      EXPECT_DOUBLE_EQ(c.bl(2), k.bl_after) << k.name;
      EXPECT_NEAR(c.t(2), 273.15 - std::sqrt(400.0 / k.bl_after - 1.0) / 100.0, 1e-12) << k.name;
    }
  }
}

TEST_F(HeatFtemp, NewtonWithoutConvergenceWarnsAndRejects) {
  // A zero allowed error can never be met: after the 201st Newton step the
  // warning is written and the step rejected with min(dtmin, 1), even when
  // the step could not otherwise be restarted.
  test::set_node(c, lt, 2, 1, 272.5, 300.0, 0.1, 1.0);
  c.dbldt(2) = 10.0;
  c.ithin(2) = 1;
  for (double dtmin : {30.0, 0.5}) {
    st.dt = 60.0;
    Events out;
    const int ret = rejected(ftemp(c, lt, limits(dtmin, 0.0), st, 2, 5.0, 0.0, 1e9, false, out));
    EXPECT_EQ(ret, 1);
    EXPECT_EQ(test::console_text(out), " ** Warning it > 200 in ftemp **\n");
    EXPECT_DOUBLE_EQ(st.dt, std::min(dtmin, 1.0));
    EXPECT_EQ(c.ithin(2), 0);
  }
  // A step already at min(dtmin, 1) would be retried unchanged and fail for
  // ever: it keeps the last iterate instead, with the warning, and goes on.
  st.dt = 1.0;
  Events out;
  EXPECT_EQ(ftemp(c, lt, limits(30.0, 0.0), st, 2, 5.0, 0.0, 1e9, false, out), 0);
  EXPECT_EQ(test::console_text(out), " ** Warning it > 200 in ftemp **\n");
  EXPECT_DOUBLE_EQ(st.dt, 1.0);
  EXPECT_TRUE(std::isfinite(c.t(2)));
  EXPECT_LT(c.t(2), 273.15);
}

}  // namespace
