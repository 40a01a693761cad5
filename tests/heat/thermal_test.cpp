#include "heat/thermal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "heat/fbb.h"
#include "heat/ftemp.h"
#include "heat/thparam.h"
#include "heat/tridiag.h"
#include "step/reset.h"
#include "structure/fliquid.h"
#include "tests/support/column.h"
#include "tests/support/event_text.h"

using namespace talvern;

namespace {

TEST(HeatFbb, HandComputedHalfBalance) {
  // Soil node 1 under snow nodes 2 and 3 with water percolating.
  auto col = std::make_unique<Column>();
  col->n = 3;
  col->nsoil = 1;
  NodeArr<double>& akn = col->akn;
  NodeArr<double>& T = col->t;
  NodeArr<double>& sabs = col->sabs;
  NodeArr<double>& acv = col->acv;
  const NodeArr<double>& bb = col->bb;
  akn(2) = 2; akn(3) = 3;
  acv(2) = 0.5; acv(3) = 0.25;
  T(1) = 270; T(2) = 265; T(3) = 260;
  sabs(2) = 10; sabs(3) = 20;
  double qnbot = 0;
  fbb(*col, Level::new_level, 5.0, qnbot);
  // Node 1: qup = (265-270)*2 = -10, nothing below: bb1 = -10.
  EXPECT_DOUBLE_EQ(bb(1), -10.0);
  // Node 2: qup = (260-265)*3 + 0.25*260 = 50; the water leaving the snow
  // base takes 0.5*265, so qlow = -10 + 132.5 = 122.5; bb2 = 50-122.5+5.
  EXPECT_DOUBLE_EQ(bb(2), -67.5);
  // Top node: only its lower face (qnbot = 50), solar 10 and qs 5.
  EXPECT_DOUBLE_EQ(qnbot, 50.0);
  EXPECT_DOUBLE_EQ(bb(3), -35.0);
}

class HeatThermal : public ::testing::Test {
 protected:
  void SetUp() override {
    test::soil_and_snow_types(lt, pc);
    st.dt = 600.0;
  }
  // Thermal parameters and the old-level half fluxes, as the main loop has
  // them before the solver.
  void prepare() {
    thparam(c, lt, pc, st);
    double qnbot = 0.0;
    fbb(c, Level::old_level, sf.qtop1 * c.to(c.n) + sf.qtop0, qnbot);
  }
  // A rejection is followed by the step's reset, as the pass does.
  int solve(double dtmin = 30.0) {
    RunConfig cfg;
    cfg.dtmin = dtmin;
    cfg.errtallowd = 0.05;
    const int ret = thermal(c, lt, pc, cfg, met, sf, st, events);  // dzmin 0.002
    if (ret == 1) reset(c, lt, st);
    return ret;
  }
  PhysConst pc;
  LayerTypes lt;
  Column c;
  MetState met;
  SfcFlux sf;
  StepCtl st;
  Events events;
};

TEST_F(HeatThermal, UniformColumnWithoutExchangeStaysUniform) {
  c.n = c.nold = 6;
  c.nsoil = 3;
  const double dz[] = {0, 0.3, 0.2, 0.1, 0.08, 0.05, 0.03};
  const double thk[] = {0, 1.2, 1.0, 0.8, 0.1, 0.15, 0.2};
  for (int i = 1; i <= 6; ++i)
    test::set_node(c, lt, i, i <= 3 ? 1 : 2, 265.0, i <= 3 ? 300.0 : 150.0 + 30 * i, dz[i],
                       thk[i]);
  prepare();
  ASSERT_EQ(solve(), 0);
  for (int i = 1; i <= 6; ++i) EXPECT_NEAR(c.t(i), 265.0, 1e-9) << "node " << i;
}

TEST_F(HeatThermal, SoilTendsToLinearSteadyProfile) {
  // Ten thawed soil nodes of 0.1 m, conductivity 1, bottom held at 280 K,
  // surface flux h*(Ta - T) with h = 10, Ta = 290 (halved: qtop0 = h*Ta/2,
  // qtop1 = -h/2). At steady state the flux is the same everywhere:
  // h*(Ta - T10) = (k/dz)*dT with T10 = 280 + 9*dT
  // -> dT = (h*dz/k)*(Ta - 280)/(1 + 9*h*dz/k) = 1*10/10 = 1 K.
  c.n = c.nold = 10;
  c.nsoil = 10;
  for (int i = 1; i <= 10; ++i) test::set_node(c, lt, i, 1, 280.0, 300.0, 0.1, 1.0);
  sf.qtop0 = 10.0 * 290.0 / 2.0;
  sf.qtop1 = -10.0 / 2.0;
  st.dt = 3600.0;
  prepare();
  for (int step = 0; step < 20000; ++step) {
    ASSERT_EQ(solve(), 0);
    double qnbot = 0.0;
    fbb(c, Level::new_level, sf.qtop1 * c.t(10) + sf.qtop0, qnbot);
    for (int i = 1; i <= 10; ++i) {
      c.to(i) = c.t(i);
      c.bbo(i) = c.bb(i);
    }
    thparam(c, lt, pc, st);
  }
  EXPECT_EQ(c.t(1), 280.0);  // the bottom node never changes
  for (int i = 1; i <= 10; ++i) EXPECT_NEAR(c.t(i), 280.0 + (i - 1), 1e-6) << "node " << i;
}

TEST_F(HeatThermal, OneStepConservesEnergy) {
  // Three thawed soil nodes under three dry frozen snow nodes with water
  // percolating down through the snow, solar absorption and a linearised
  // surface flux. The heat stored in nodes 2..n must equal, half old and
  // half new: the surface flux, the solar input, the conduction from node 1
  // and minus the heat of the water leaving the snow base.
  c.n = c.nold = 6;
  c.nsoil = 3;
  const double T[] = {0, 279.0, 278.0, 276.5, 268.0, 264.0, 260.0};
  const double bw[] = {0, 320.0, 300.0, 280.0, 250.0, 200.0, 120.0};
  const double dz[] = {0, 0.3, 0.2, 0.1, 0.08, 0.05, 0.03};
  const double thk[] = {0, 1.2, 1.0, 0.8, 0.1, 0.15, 0.2};
  for (int i = 1; i <= 6; ++i) test::set_node(c, lt, i, i <= 3 ? 1 : 2, T[i], bw[i], dz[i], thk[i]);
  for (int i = 4; i <= 6; ++i) {
    c.u(i) = -1e-4 * (i - 3);  // downward, kg/m^2/s
    c.vstor(i) = 2e-6;
  }
  c.sabs(4) = 5.0; c.sabs(5) = 20.0; c.sabs(6) = 60.0;
  sf.qtop0 = 0.5 * (15.0 * 270.0 + 250.0);
  sf.qtop1 = -0.5 * 15.0;
  prepare();
  ASSERT_EQ(solve(), 0);

  double stored = 0.0;
  for (int i = 2; i <= 6; ++i) stored += c.cdt(i) * (c.t(i) - c.to(i));
  const double surface = (sf.qtop0 + sf.qtop1 * c.to(6)) + (sf.qtop0 + sf.qtop1 * c.t(6));
  const double solar = 5.0 + 20.0 + 60.0;
  const double bottom = c.akn(2) * ((c.to(1) - c.to(2)) + (c.t(1) - c.t(2)));
  const double drained = c.acv(4) * (c.to(4) + c.t(4));
  EXPECT_NEAR(stored, surface + solar + bottom - drained, 1e-9 * std::abs(stored) + 1e-9);
  EXPECT_GT(std::abs(stored), 1.0);  // the step did change the temperatures
}

struct ThinCase {
  const char* name;
  int toptype;   // 1 soil, 2 snow
  double prcp, tprcp, tbelow, ttop;
  double expected;  // NaN: tthaw of the snow type
};

TEST_F(HeatThermal, ThinTopNodeTemperatureIsPrescribed) {
  const ThinCase cases[] = {
      {"no precipitation", 2, 0.0, 280.0, 268.0, 266.0, 266.0},
      {"cold precipitation", 2, 0.001, 260.0, 264.0, 266.0, 262.0},
      {"warm on snow, limited to tthaw", 2, 0.001, 280.0, 270.0, 266.0, NAN},
      {"warm on soil, not limited", 1, 0.001, 280.0, 276.0, 277.0, 278.0},
  };
  for (const auto& k : cases) {
    c = Column{};
    c.n = c.nold = 3;
    c.nsoil = k.toptype == 1 ? 3 : 2;
    test::set_node(c, lt, 1, 1, 278.0, 300.0, 0.2, 1.0);
    test::set_node(c, lt, 2, 1, k.tbelow, 300.0, 0.1, 1.0);
    // mass <= 80*dzmin = 0.16 kg/m^2 (the soil's dry solids count too)
    test::set_node(c, lt, 3, k.toptype, k.ttop, 100.0, k.toptype == 1 ? 1e-4 : 1e-3, 0.2);
    c.melt(3) = 1;  // set up as a melt-zone node: the solver must clear it
    met.prcp = k.prcp;
    met.tprcp = k.tprcp;
    prepare();
    const int ret = solve();
    ASSERT_EQ(ret, 0) << k.name;
    const double expected = std::isnan(k.expected) ? lt.tthaw(2) : k.expected;
    EXPECT_DOUBLE_EQ(c.t(3), expected) << k.name;
    EXPECT_EQ(c.ithin(3), 1) << k.name;
    EXPECT_EQ(c.melt(3), 0) << k.name;
    EXPECT_TRUE(std::isfinite(c.t(2))) << k.name;
  }
}

struct CrossCase {
  const char* name;
  double to2, qtop0, dt, dtmin, bw2;
  int ret;
  double dt_after;
};

TEST_F(HeatThermal, CrossingTheWholeMeltZoneRejects) {
  // Soil: tfrz about 268.0 K, tthaw about 273.14 K. Node 2 is driven hard
  // through the zone by a huge surface flux.
  const CrossCase cases[] = {
      {"warming", 265.0, 1e6, 600.0, 30.0, 300.0, 1, 0.1},
      {"cooling", 276.0, -1e6, 600.0, 30.0, 300.0, 1, 0.1},
      // At a minimum step above 0.1 s the step is still rejected, to 0.1 s.
      {"at a minimum above 0.1 s", 265.0, 1e10, 5.0, 5.0, 300.0, 1, 0.1},
      // A step already as short as the rejection would make it is kept (its
      // retry would be the same computation, rejected for ever), the node
      // stopped at the edge of the zone it entered: warmed, at tfrz; cooled,
      // at tthaw.
      {"already at the rejection length", 265.0, 1e10, 0.05, 0.05, 300.0, 0, 0.05},
      {"cooled at the rejection length", 276.0, -1e10, 0.05, 0.05, 300.0, 0, 0.05},
      {"nearly empty node not tested", 265.0, 1e6, 600.0, 30.0, 0.5, 0, 600.0},
  };
  for (const auto& k : cases) {
    c = Column{};
    c.n = c.nold = 2;
    c.nsoil = 2;
    test::set_node(c, lt, 1, 1, 278.0, 300.0, 0.2, 1.0);
    test::set_node(c, lt, 2, 1, k.to2, k.bw2, 0.1, 1.0);
    c.ithin(1) = 1;  // cleared by the step reset
    sf.qtop0 = k.qtop0;
    sf.qtop1 = 0.0;
    st.dt = k.dt;
    prepare();
    EXPECT_EQ(solve(k.dtmin), k.ret) << k.name;
    EXPECT_DOUBLE_EQ(st.dt, k.dt_after) << k.name;
    if (k.ret == 1) {
      EXPECT_EQ(c.ithin(1), 0) << k.name;
    } else if (k.dt == k.dtmin) {
      EXPECT_EQ(c.t(2), k.qtop0 > 0.0 ? lt.tfrz(1) : lt.tthaw(1)) << k.name;
    } else {
      EXPECT_GT(c.t(2), lt.tthaw(1)) << k.name;  // a nearly empty node is not judged
    }
  }
}

struct RestartCase {
  const char* name;
  int ionset;
  double dt, dtmin;
  int ret;
};

TEST_F(HeatThermal, MeltZoneOvershootRejectsOnlyWhenStepCanShrink) {
  // A snow node in its melt zone receives far more heat than melting all its
  // ice takes: the solved liquid passes 1.05*blthaw.
  const RestartCase cases[] = {
      {"can restart", 0, 60.0, 30.0, 1},
      {"onset of precipitation", 1, 60.0, 30.0, 0},
      // 1.1 is single precision: 1.100000023841858*10 > 11.
      {"dt = 1.1*dtmin", 0, 11.0, 10.0, 0},
      {"dt just above", 0, 11.000001, 10.0, 1},
  };
  for (const auto& k : cases) {
    c = Column{};
    c.n = c.nold = 2;
    c.nsoil = 1;
    test::set_node(c, lt, 1, 1, 278.0, 300.0, 0.2, 1.0);
    test::set_node(c, lt, 2, 2, 273.0, 300.0, 0.05, 0.2);
    c.melt(2) = 1;
    met.ionset = k.ionset;
    sf.qtop0 = 5e7;
    sf.qtop1 = 0.0;
    st.dt = k.dt;
    prepare();
    EXPECT_EQ(solve(k.dtmin), k.ret) << k.name;
    if (k.ret == 1) {
      EXPECT_DOUBLE_EQ(st.dt, 0.1) << k.name;
    } else {
      // Clamped, then some water always stays frozen: just below melting.
      EXPECT_DOUBLE_EQ(c.bl(2), 300.0 - 1e-12) << k.name;
      EXPECT_LT(c.t(2), 273.15) << k.name;
      EXPECT_GT(c.t(2), 273.15 - 1e-6) << k.name;
    }
  }
}

// The solve written plainly: the rows as the heat balance states them, the
// tridiagonal solver, then each node's temperature from the top down; the
// first node that rejects the step ends it, the nodes below keep their t.
int reference_thermal(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
                      const MetState& met, const SfcFlux& sf, StepCtl& st, Events& events) {
  const int n = c.n;
  const double dt = st.dt;
  const bool thin = n >= 2 && c.mass(n) <= 80.0 * pc.dzmin;
  if (thin) {
    c.melt(n) = 0;
    c.tfac(n) = 1.0;
    c.toff(n) = 0.0;
  }
  SolveArr a, b, cc, r, x;
  a(1) = 0.0;
  b(1) = 1.0;
  cc(1) = 0.0;
  r(1) = c.to(1);
  for (int i = 2; i <= n - 1; ++i) {
    double ai = -c.akn(i), bi, ci;
    if (i > c.nsoil) {
      bi = c.cdt(i) + c.acv(i) + c.akn(i + 1) + c.akn(i);
      ci = -(c.acv(i + 1) + c.akn(i + 1));
    } else {
      bi = c.cdt(i) + c.akn(i + 1) + c.akn(i);
      ci = -c.akn(i + 1);
    }
    r(i) = 0.5 * c.sabs(i) + c.cdt(i) * c.to(i) + c.udiv(i) * c.hflow(i) + c.bbo(i) -
           ai * c.toff(i - 1) - bi * c.toff(i) - ci * c.toff(i + 1);
    ai *= c.tfac(i - 1);
    ci *= c.tfac(i + 1);
    if (c.melt(i) > 0 && c.bw(i) >= 1.0) bi = pc.lf * c.dz(i) / dt + bi * c.tfac(i);
    a(i) = ai;
    b(i) = bi;
    cc(i) = ci;
  }
  if (n >= 2) {
    if (!thin) {
      double an = -c.akn(n);
      double bn = c.cdt(n) + c.acv(n) + c.akn(n) - sf.qtop1;
      r(n) = 0.5 * c.sabs(n) + c.cdt(n) * c.to(n) + c.udiv(n) * c.hflow(n) + c.bbo(n) -
             an * c.toff(n - 1) - bn * c.toff(n) + sf.qtop0 -
             (met.tprcp - c.to(n)) * c.ci(n) * c.dmdt(n);
      an *= c.tfac(n - 1);
      if (c.melt(n) > 0 && c.bw(n) >= 1.0) bn = pc.lf * c.dz(n) / dt + bn * c.tfac(n);
      a(n) = an;
      b(n) = bn;
    } else {
      r(n) = c.to(n);
      if (met.prcp > 0.0) {
        r(n) = (met.tprcp + c.to(n - 1)) / 2.0;
        if (lt.lcode(c.ltype(n)) <= 1) r(n) = std::min(r(n), lt.tthaw(c.ltype(n)));
      }
      c.ithin(n) = 1;
      a(n) = 0.0;
      b(n) = 1.0;
    }
    cc(n) = 0.0;
  }
  tridiag(n, a, b, cc, x, r);

  const bool canrestart = met.ionset == 0 && 1.100000023841858 * cfg.dtmin < dt;
  for (int i = n; i >= 2; --i) {
    const int k = c.ltype(i);
    c.t(i) = x(i);
    if (c.bw(i) <= 1.0) {
      c.t(i) = c.toff(i) + c.tfac(i) * x(i);
    } else if (c.melt(i) > 0) {
      const double blfrz =
          fliquid(c.bw(i), lt.tdfrz(k), lt.bwmin(k), lt.abnd43(k), lt.tdfrz13(k), lt.flfrz(k));
      const double blthaw = fliquid(c.bw(i), lt.tdthaw(k), lt.bwmin(k), lt.abnd43(k),
                                    lt.tdthaw13(k), lt.flthaw(k));
      if (ftemp(c, lt, cfg, st, i, x(i), blfrz, blthaw, canrestart, events) == 1) return 1;
    } else {
      const bool warmed = c.to(i) < lt.tfrz(k) && x(i) > lt.tthaw(k);
      const bool cooled = c.to(i) > lt.tthaw(k) && x(i) < lt.tfrz(k);
      if (warmed || cooled) {
        if (st.dt > std::min(cfg.dtmin, 0.1)) {
          st.dt = std::min(cfg.dtmin, 0.1);
          st.rejected_by = "the heat solver (a node crossed its whole melt zone)";
          return 1;
        }
        c.t(i) = warmed ? lt.tfrz(k) : lt.tthaw(k);
      }
    }
  }
  c.t(1) = x(1);
  return 0;
}

struct SolveCase {
  const char* name;
  std::function<void(Column&, const LayerTypes&, MetState&, SfcFlux&, StepCtl&)> build;
  double dtmin;
  int ret;  // what the solve returns
};

// A column of snow on soil: soil nodes 1..nsoil (frozen in their melt zone,
// with free and bound water, node 2 with bound water only), snow above at
// the melting point in its melt zone, with a colder plain stretch; a
// surface flux and solar absorption warm it.
void snow_on_soil(Column& c, const LayerTypes& lt, int n, int nsoil) {
  c = Column{};
  c.n = c.nold = n;
  c.nsoil = std::min(nsoil, n);
  for (int i = 1; i <= n; ++i) {
    if (i <= c.nsoil) {
      // Node 2 at the bound water exactly: the bound-water-only inversion.
      test::set_node(c, lt, i, 1, 271.0 - 0.1 * i, i == 2 ? lt.bwmin(1) : 320.0, 0.1, 1.0);
      c.melt(i) = i > 1 ? 1 : 0;
    } else {
      const bool cold = (i - c.nsoil) % 7 == 3;
      test::set_node(c, lt, i, 2, cold ? 266.0 : 273.1, 150.0 + 5.0 * i, 0.02 + 0.001 * i, 0.2);
      c.melt(i) = cold ? 0 : 1;
      c.blo(i) *= 1.01;
      c.sabs(i) = 3.0 * (i - c.nsoil);
      c.u(i) = -1e-6 * (i - c.nsoil);
    }
    c.t(i) = 1000.0 + i;  // the previous t: kept below a rejecting node
  }
}

TEST_F(HeatThermal, SolveIsThePlainSolveBitForBit) {
  std::vector<SolveCase> cases;
  for (int n : {2, 3, 6, 9, 10, 17, 18, 26}) {
    cases.push_back({"snow on soil", [n](Column& c, const LayerTypes& lt, MetState&,
                                         SfcFlux& sf, StepCtl& st) {
                       snow_on_soil(c, lt, n, 5);
                       sf.qtop0 = 2.0 * 273.1 + 30.0;  // halves: 60 W/m^2 at 273.1 K
                       sf.qtop1 = -2.0;
                       st.dt = 300.0;
                     },
                     30.0, 0});
  }
  cases.push_back({"thin top node with precipitation",
                   [](Column& c, const LayerTypes& lt, MetState& met, SfcFlux&, StepCtl& st) {
                     snow_on_soil(c, lt, 12, 3);
                     test::set_node(c, lt, 12, 2, 272.0, 100.0, 1e-3, 0.2);
                     c.melt(12) = 1;
                     met.prcp = 0.001;
                     met.tprcp = 275.0;
                     st.dt = 300.0;
                   },
                   30.0, 0});
  cases.push_back({"nearly empty nodes", [](Column& c, const LayerTypes& lt, MetState&,
                                            SfcFlux& sf, StepCtl& st) {
                     snow_on_soil(c, lt, 14, 3);
                     c.bw(6) = c.bwo(6) = 0.5;
                     c.bw(9) = c.bwo(9) = 1.0;  // set up as a melt-zone node, converted as empty
                     c.melt(9) = 1;
                     sf.qtop0 = 2.0 * 273.1 - 10.0;
                     sf.qtop1 = -2.0;
                     st.dt = 120.0;
                   },
                   30.0, 0});
  // A snow node in the middle gets far more heat than its ice can take.
  auto flooded = [](Column& c, const LayerTypes& lt, MetState&, SfcFlux&, StepCtl& st) {
    snow_on_soil(c, lt, 20, 4);
    c.sabs(12) = 2e4;
    st.dt = 600.0;
  };
  cases.push_back({"snow leaves its zone: rejected", flooded, 30.0, 1});
  cases.push_back({"snow leaves its zone at the minimum step: clamped", flooded, 600.0, 0});
  cases.push_back({"snow leaves its zone at the onset of precipitation: clamped",
                   [flooded](Column& c, const LayerTypes& lt, MetState& met, SfcFlux& sf,
                             StepCtl& st) {
                     flooded(c, lt, met, sf, st);
                     met.ionset = 1;
                   },
                   30.0, 0});
  // A cold plain snow node heated past the whole melt zone.
  auto crossed = [](Column& c, const LayerTypes& lt, MetState&, SfcFlux&, StepCtl& st) {
    snow_on_soil(c, lt, 19, 4);
    c.sabs(14) = 4e6;  // node 14: 10th above the soil, a cold one
    st.dt = 600.0;
  };
  cases.push_back({"plain node crosses its zone: rejected", crossed, 30.0, 1});
  cases.push_back({"plain node crosses its zone at the rejection length: kept at the edge",
                   [crossed](Column& c, const LayerTypes& lt, MetState& met, SfcFlux& sf,
                             StepCtl& st) {
                     crossed(c, lt, met, sf, st);
                     st.dt = 0.05;
                   },
                   0.05, 0});

  for (const SolveCase& k : cases) {
    met = MetState{};
    sf = SfcFlux{};
    st = StepCtl{};
    k.build(c, lt, met, sf, st);
    prepare();
    auto want = std::make_unique<Column>(c);
    StepCtl st_want = st;
    Events ev_want;
    RunConfig cfg;
    cfg.dtmin = k.dtmin;
    cfg.errtallowd = 0.05;
    const int ret_want = reference_thermal(*want, lt, pc, cfg, met, sf, st_want, ev_want);
    events.clear();
    const int ret = thermal(c, lt, pc, cfg, met, sf, st, events);
    const std::string what = std::string(k.name) + ", " + std::to_string(c.n) + " nodes";
    EXPECT_EQ(ret_want, k.ret) << what << ": " << st_want.rejected_by;
    EXPECT_EQ(ret, ret_want) << what;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(st.dt), std::bit_cast<std::uint64_t>(st_want.dt))
        << what;
    EXPECT_STREQ(st.rejected_by, st_want.rejected_by) << what;
    EXPECT_EQ(test::report_text(events), test::report_text(ev_want)) << what;
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (int i = 1; i <= c.n; ++i) {
      EXPECT_EQ(bits(c.t(i)), bits(want->t(i))) << what << ": t of node " << i;
      EXPECT_EQ(bits(c.bl(i)), bits(want->bl(i))) << what << ": bl of node " << i;
      EXPECT_EQ(bits(c.tfac(i)), bits(want->tfac(i))) << what << ": tfac of node " << i;
      EXPECT_EQ(bits(c.toff(i)), bits(want->toff(i))) << what << ": toff of node " << i;
      EXPECT_EQ(c.melt(i), want->melt(i)) << what << ": melt of node " << i;
      EXPECT_EQ(c.ithin(i), want->ithin(i)) << what << ": ithin of node " << i;
    }
  }
}

}  // namespace
