// Tests of the water-flow routines: conductivity, saturation estimate,
// stretch search and percolation through a stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "column/state.h"
#include "numerics/isa.h"
#include "textio/stop.h"
#include "water/fa.h"
#include "water/filtrate.h"
#include "water/fssest.h"
#include "water/nlimit.h"

using namespace talvern;

namespace {

std::string stop_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunStop& e) {
    return e.what();
  }
  return "<no stop>";
}

}  // namespace

// ------------------------------------------------------------------ FA
TEST(WaterFa, ConductivityCases) {
  struct Case {
    double d, bi, rhodry, ss, expected;
  };
  const std::vector<Case> cases = {
      // 421290000 * (1e-3)^2 * exp(-0.0078*300) = 421.29 * exp(-2.34) = 40.58187...
      {1e-3, 300.0, 0.0, 0.5, 421.29 * std::exp(-2.34)},
      // ss = 0 is not dry: the conductivity is the same as at any ss in [0, 1)
      {1e-3, 300.0, 0.0, 0.0, 40.581870710124406},
      // dry node
      {1e-3, 300.0, 0.0, -0.01, 0.0},
      // saturated snow passes no water
      {1e-3, 300.0, 0.0, 1.0, 0.0},
      {1e-3, 300.0, 0.0, 1.0000001, 0.0},
      // saturated soil keeps its conductivity:
      // 421290000 * 4e-6 * exp(-0.0078*(300+1200)) = 1685.16 * exp(-11.7) = 0.0139764...
      {2e-3, 300.0, 1200.0, 1.0, 0.013976412296941888},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "ss=" << k.ss << " rhodry=" << k.rhodry);
    EXPECT_NEAR(fa(k.d, k.bi, k.rhodry, k.ss), k.expected, 1e-13 * (1.0 + k.expected));
  }
}

// -------------------------------------------------------------- FSSEST
// 421290000*d^2*exp(-0.0078*(bi + rhodry)) with the square formed first, as
// written. At d = 1 mm, bi = 300 kg/m^3 the left-to-right product
// (421290000*d)*d differs from it in the last bit, so the value tells the two
// orders apart; the expected value was worked out apart from the model code.
TEST(WaterFa, SquareOfTheGrainSizeFormedFirst) {
  const double d = 1e-3, bi = 300.0;
  const double e = std::exp(-0.0078 * bi);
  const double left_to_right = 421290000.0 * d * d * e;
  const double written = 421290000.0 * (d * d) * e;
  ASSERT_NE(written, left_to_right);
  EXPECT_EQ(written, 0x1.44a7abd4b3e08p+5);  // 40.581870710124406
  EXPECT_EQ(fa(d, bi, 0.0, 0.5), written);
  EXPECT_EQ(fa_matrix(d, bi, 0.0), written);
}

TEST(WaterFssest, RootOfTheNodeBalance) {
  // cpor*dzdt = 100*0.01 = 1, ak/2 = 1: the cubic is y^3 + y = X.
  // X = 1*0.5 - 0 - (-1)/2 + 1 = 2 -> y = 1.
  EXPECT_NEAR(fssest(0.5, 2.0, 0.0, -1.0, 1.0, 100.0, 0.01), 1.0, 1e-14);
  // X = 1*0.5 - 2.5 - 0 + 0 = -2 -> y = -1 (both cube roots of negative arguments).
  EXPECT_NEAR(fssest(0.5, 2.0, 2.5, 0.0, 0.0, 100.0, 0.01), -1.0, 1e-14);
  // X = 0 -> y = 0.
  EXPECT_NEAR(fssest(0.0, 2.0, 0.0, 0.0, 0.0, 100.0, 0.01), 0.0, 1e-15);
  // y^3 + y = 10 has the root 2.
  EXPECT_NEAR(fssest(0.0, 2.0, -10.0, 0.0, 0.0, 100.0, 0.01), 2.0, 1e-13);
}

TEST(WaterFssest, RootSatisfiesCubicOverWideRange) {
  // Realistic snow: ak ~ 40 kg/m^2-s, cpor = 576 kg/m^3, dzdt from a 1 s to 1 h step.
  for (double dzdt : {0.02, 0.02 / 60.0, 0.02 / 3600.0})
    for (double x : {-1e-3, 1e-6, 1e-3, 0.05}) {
      const double ak = 40.0, cpor = 576.0;
      // put all of X into the melt supply
      const double y = fssest(0.0, ak, 0.0, 0.0, x, cpor, dzdt);
      EXPECT_NEAR(ak / 2 * y * y * y + cpor * dzdt * y, x, 1e-12 * (std::fabs(x) + 1.0))
          << "dzdt=" << dzdt << " X=" << x;
    }
}

TEST(WaterFssest, NoConductivityGivesLinearBalance) {
  // ak = 0: cpor*dzdt*y = X, X = 1*0.2 + 0.3 = 0.5
  EXPECT_DOUBLE_EQ(fssest(0.2, 0.0, 0.0, 0.0, 0.3, 100.0, 0.01), 0.5);
}

// -------------------------------------------------------------- NLIMIT
class WaterNlimitTest : public testing::Test {
 protected:
  std::unique_ptr<Column> c = std::make_unique<Column>();
  FlowSegs fs;

  // Column with nsoil soil nodes and the given old saturations of the snow
  // nodes, listed bottom to top. Soil nodes are wet, which must not matter.
  void build(int nsoil, const std::vector<double>& snow_sso) {
    c->nsoil = nsoil;
    c->n = nsoil + static_cast<int>(snow_sso.size());
    for (int i = 1; i <= nsoil; ++i) c->sso(i) = 0.5;
    for (std::size_t k = 0; k < snow_sso.size(); ++k)
      c->sso(nsoil + 1 + static_cast<int>(k)) = snow_sso[k];
    // leftovers of an earlier pass must be cleared
    fs.nseg = 7;
    for (auto& lim : fs.nlim) lim = {9, 9, 9};
  }
  std::vector<std::pair<int, int>> stretches() const {
    std::vector<std::pair<int, int>> s;
    for (int j = 1; j <= fs.nseg; ++j) s.emplace_back(fs.nlim[j][1], fs.nlim[j][2]);
    return s;
  }
};

TEST_F(WaterNlimitTest, FindsStretchesFromTheSurfaceDown) {
  using V = std::vector<std::pair<int, int>>;
  struct Case {
    const char* name;
    int nsoil;
    std::vector<double> sso;  // snow nodes, bottom to top
    V expected;               // (top, bottom), highest first
  };
  const double w = 0.2, dry = -0.04;
  const std::vector<Case> cases = {
      // nodes 6..10: 6 wet, 7 dry, 8-10 wet
      {"two stretches", 5, {w, dry, w, w, w}, {{10, 8}, {6, 6}}},
      {"all dry", 5, {dry, dry, 0.0}, {}},
      {"zero saturation is dry", 2, {0.0, w, 0.0}, {{4, 4}}},
      {"whole snow cover wet", 3, {w, w, w, w}, {{7, 4}}},
      {"single snow node", 3, {w}, {{4, 4}}},
      {"surface node only", 3, {dry, dry, w}, {{6, 6}}},
      {"lowest node only", 3, {w, dry, dry}, {{4, 4}}},
      {"alternating", 1, {w, dry, w, dry, w}, {{6, 6}, {4, 4}, {2, 2}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    build(k.nsoil, k.sso);
    nlimit(*c, fs);
    EXPECT_EQ(stretches(), k.expected);
    EXPECT_EQ(fs.nlim[fs.nseg + 1][1], 0);  // the rest of the table is cleared
    EXPECT_EQ(fs.nlim[fs.nseg + 1][2], 0);
  }
}

TEST_F(WaterNlimitTest, DeepCoverStretchesAcrossEveryBoundary) {
  // Deep snow covers: stretches that begin, end or lie on either side of
  // every 64th node, single wet nodes there, the surface and the lowest snow
  // node wet, and dry nodes that are zero, negative zero or not a number.
  using V = std::vector<std::pair<int, int>>;
  struct Case {
    int nsoil, snow;
    V wet;  // (top, bottom) of each wet run, highest first
  };
  const int lo = 4;  // lowest snow node when nsoil = 3
  const std::vector<Case> cases = {
      {3, 200, {{203, lo + 64}, {lo + 62, lo + 62}, {lo + 10, lo}}},
      {3, 129, {{lo + 128, lo + 128}, {lo + 64, lo + 63}, {lo + 1, lo + 1}}},
      {3, 128, {{lo + 127, lo}}},
      {3, 191, {{lo + 190, lo + 190}, {lo + 128, lo + 127}, {lo + 65, lo + 64}, {lo + 62, lo + 62}}},
      {3, 64, {{lo + 63, lo + 63}, {lo, lo}}},
      {3, 65, {}},
      {0, 300, {{300, 1}}},
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.snow << " snow nodes");
    std::vector<double> sso(static_cast<std::size_t>(k.snow));
    for (std::size_t j = 0; j < sso.size(); ++j) sso[j] = j % 3 == 0 ? 0.0 : (j % 3 == 1 ? -0.0 : nan);
    for (const auto& [top, bottom] : k.wet)
      for (int i = bottom; i <= top; ++i) sso[static_cast<std::size_t>(i - (k.nsoil + 1))] = 0.01 * i;
    build(k.nsoil, sso);
    nlimit(*c, fs);
    EXPECT_EQ(stretches(), k.wet);
  }
}

TEST_F(WaterNlimitTest, NoSnowGivesNoStretch) {
  build(4, {});
  nlimit(*c, fs);
  EXPECT_EQ(fs.nseg, 0);
  EXPECT_EQ(fs.nlim[1][1], 0);
}

TEST_F(WaterNlimitTest, FifteenStretchesFitSixteenStop) {
  auto alternating = [](int wet) {
    std::vector<double> s;
    for (int k = 0; k < wet; ++k) {
      s.push_back(0.3);
      s.push_back(-0.04);
    }
    return s;
  };
  build(2, alternating(15));
  nlimit(*c, fs);
  EXPECT_EQ(fs.nseg, 15);
  EXPECT_EQ(fs.nlim[15][1], 3);
  EXPECT_EQ(fs.nlim[15][2], 3);

  build(2, alternating(16));
  EXPECT_EQ(stop_message([&] { nlimit(*c, fs); }),
            "**execution halted in nlimit. dimensions on bounds exceeded 15 and must be "
            "increased.**");
}

// ------------------------------------------------------------ FILTRATE
// A column of two soil nodes under four snow nodes (3..6), each 2 cm thick,
// porosity 0.6, residual saturation 0.04, grains of 1 mm and 300 kg/m^3 of ice.
class WaterFiltrateTest : public testing::Test {
 protected:
  std::unique_ptr<Column> c = std::make_unique<Column>();
  LayerTypes lt;
  PhysConst pc;
  MetState met;
  SfcFlux sf;
  StepCtl st;
  const double ak = fa(1e-3, 300.0, 0.0, 0.5);  // 40.58 kg/m^2-s
  const double cpor = 1000.0 * 0.6 * 0.96;     // 576 kg/m^3

  void SetUp() override {
    c->nsoil = 2;
    c->n = 6;
    lt.ln = 2;
    lt.lcode(1) = 1;
    lt.rhodry(1) = 0.0;
    lt.lcode(2) = 2;
    lt.rhodry(2) = 1300.0;
    for (int i = 1; i <= 6; ++i) {
      const bool snow = i > 2;
      c->ltype(i) = snow ? 1 : 2;
      c->dzo(i) = 0.02;
      c->por(i) = 0.6;
      c->ssr(i) = 0.04;
      c->d(i) = 1e-3;
      c->bi(i) = 300.0;
      c->mass(i) = 10.0;
      c->to(i) = 273.15;
      c->hliqo(i) = 0.0;
      c->sso(i) = snow ? 0.1 : 0.5;
    }
    st.dt = 60.0;
  }
  // Old saturations of nodes 3..6 with the matching gravity fluxes.
  void set_profile(const std::vector<double>& sso) {
    for (int i = 3; i <= 6; ++i) {
      c->sso(i) = sso[static_cast<std::size_t>(i - 3)];
      c->uo(i) = -ak * std::pow(c->sso(i), 3);
    }
  }
  double liquid_s(int i) const { return 0.96 * c->sso(i) + 0.04; }
};

TEST_F(WaterFiltrateTest, SteadyRainPassesUnchanged) {
  // Rain R at the top, every node at the saturation whose outflow is R.
  const double rain = 1e-3;
  const double s0 = std::cbrt(rain / ak);  // about 0.029
  set_profile({s0, s0, s0, s0});
  c->u(7) = c->uo(7) = -rain;
  filtrate(*c, lt, pc, met, sf, st, 3, 6);
  for (int i = 3; i <= 6; ++i) {
    EXPECT_NEAR(c->ss(i), s0, 1e-12) << i;
    EXPECT_NEAR(c->u(i), -rain, 1e-15) << i;
  }
}

TEST_F(WaterFiltrateTest, SingleNodeStretchConservesWaterExactly) {
  // The surface node alone, steady rain, a melt supply from the surface flux.
  // With the inflow unchanged the secant estimate is the new saturation, so
  // the node's balance holds with the final fluxes:
  //   cpor*dzo*(ss - sso)/dt = (u(n) - u(n+1))/2 + (uo(n) - uo(n+1))/2 + sm
  const double rain = 2e-3;
  set_profile({-0.04, -0.04, -0.04, 0.1});
  c->u(7) = c->uo(7) = -rain;
  sf.qtop0 = 120.0;  // W/m^2 of net heat into the node
  filtrate(*c, lt, pc, met, sf, st, 6, 6);
  // sm = (1 - 1.0959*s)*qtop0/lf, s = 0.96*0.1 + 0.04 = 0.136
  const double sm = (1.0 - 1.0959 * 0.136) * 120.0 / 333500.0;
  const double stored = cpor * 0.02 * (c->ss(6) - 0.1) / 60.0;
  const double fluxes = (c->u(6) + rain) / 2 + (c->uo(6) + rain) / 2 + sm;
  EXPECT_GT(c->ss(6), 0.0);
  EXPECT_NEAR(stored, fluxes, 1e-15);
  EXPECT_NEAR(c->u(6), -ak * std::pow(c->ss(6), 3), 1e-15);
}

TEST_F(WaterFiltrateTest, BottomNodeUnderSteadyInflowConservesExactly) {
  // Surface node 6 in steady rain above a draining (or filling) node 5. The
  // inflow into node 5 does not change over the step, so the secant through
  // its estimated saturation is exact and its balance holds with the final
  // fluxes over a whole one-minute step:
  //   cpor*dzo*(ss - sso)/dt = (u(5) - u(6))/2 + (uo(5) - uo(6))/2
  for (double s5 : {0.005, 0.04}) {
    SCOPED_TRACE(s5);
    SetUp();
    const double rain = 1e-3;
    set_profile({-0.04, -0.04, s5, std::cbrt(rain / ak)});
    c->u(7) = c->uo(7) = -rain;
    filtrate(*c, lt, pc, met, sf, st, 5, 6);
    EXPECT_NEAR(c->u(6), -rain, 1e-15);
    const double stored = cpor * 0.02 * (c->ss(5) - s5) / st.dt;
    const double fluxes = (c->u(5) - c->u(6)) / 2 + (c->uo(5) - c->uo(6)) / 2;
    EXPECT_NEAR(stored, fluxes, 1e-14);
    EXPECT_GT(c->ss(5), 0.0);
  }
}

TEST_F(WaterFiltrateTest, StretchConservesWaterOverOneStep) {
  // Unsteady stretches over a one-minute step: the stored liquid gained equals
  // the inflow at the top minus the outflow at the bottom (mean of old and new
  // fluxes) plus the melt supplies. The fluxes across inner faces cancel; the
  // bottom flux is made linear through the secant estimate, so the balance
  // with the final fluxes holds to a small fraction of the flow.
  struct Case {
    const char* name;
    int nb, nt;
    double rain_old, rain_new;
  };
  const std::vector<Case> cases = {
      {"top at the surface, rain begins", 3, 6, 0.0, 1e-3},
      {"top at the surface, rain stops", 3, 6, 1e-3, 0.0},
      {"top below the surface", 3, 5, 1e-3, 1e-3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    set_profile({0.02, 0.03, 0.04, 0.05});
    c->uo(7) = -k.rain_old;
    c->u(7) = -k.rain_new;
    for (int i = 3; i <= 6; ++i) c->hliqo(i) = 2000.0;
    for (int i = 3; i <= 5; ++i) c->bbo(i) = 2.0;  // melting below the surface
    filtrate(*c, lt, pc, met, sf, st, k.nb, k.nt);

    double stored = 0.0, sm = 0.0;
    for (int i = k.nb; i <= k.nt; ++i) {
      stored += cpor * 0.02 * (c->ss(i) - c->sso(i)) / st.dt;
      const double du = (c->uo(i + 1) - c->uo(i)) / 2;
      if (i < 6)
        sm += (1 - 1.0959 * liquid_s(i)) * 2 * (du * 2000.0 + 2.0) / 333500.0;
      else
        sm += (1 - 1.0959 * liquid_s(6)) * ((0.5 * (c->u(7) - c->uo(6)) + du) * 2000.0) /
              333500.0;
    }
    // no new inflow into a stretch whose top node lies below the surface
    const double u_in = k.nt == 6 ? c->u(7) : 0.0;
    const double fluxes =
        (c->u(k.nb) - u_in) / 2 + (c->uo(k.nb) - c->uo(k.nt + 1)) / 2 + sm;
    const double flow = std::fabs(c->uo(k.nt + 1)) + std::fabs(c->uo(k.nt)) + std::fabs(u_in);
    EXPECT_NEAR(stored, fluxes, 0.01 * flow);
    for (int i = k.nb; i <= k.nt; ++i) EXPECT_GT(c->ss(i), 0.0);
  }
}

TEST_F(WaterFiltrateTest, ShortStepFollowsEachNodesBalance) {
  // Over a very short step each node changes at the rate of its old balance:
  //   cpor*dzo*dss/dt = uo(i) - uo(i+1) + sm(i)
  // which checks the outflow linearisation inside and at the ends of the stretch.
  st.dt = 1e-4;
  set_profile({0.05, 0.1, 0.15, 0.2});
  c->u(7) = c->uo(7) = -1e-3;
  for (int i = 3; i <= 6; ++i) c->hliqo(i) = 2000.0;
  filtrate(*c, lt, pc, met, sf, st, 3, 6);
  for (int i = 3; i <= 6; ++i) {
    // the melt supply carries the enthalpy of the net inflow: 2*du*hliqo
    const double du = (c->uo(i + 1) - c->uo(i)) / 2;
    const double sm = (1 - 1.0959 * liquid_s(i)) * 2 * du * 2000.0 / 333500.0;
    const double rate = (c->uo(i) - c->uo(i + 1) + sm) / (cpor * 0.02);
    const double change = (c->ss(i) - c->sso(i)) / st.dt;
    EXPECT_NEAR(change, rate, 1e-4 * std::fabs(rate)) << i;
  }
}

TEST_F(WaterFiltrateTest, ThinTopNodeDrainsItsExcess) {
  // Surface node of mass 0.1 kg/m^2 < 80*dzmin = 0.16: its liquid above the
  // residual water, flprcp*mass - 1000*por*ssr*dzo = 0.1 - 1000*0.6*0.04*0.001
  // = 0.076 kg/m^2, leaves within the step: excess = 0.076/60 kg/m^2-s.
  c->mass(6) = 0.1;
  c->dzo(6) = 0.001;
  met.flprcp = 1.0;
  sf.qtop0 = 500.0;  // no melt supply in a thin node: must not matter
  set_profile({0.05, 0.08, 0.1, 0.1});
  filtrate(*c, lt, pc, met, sf, st, 3, 6);
  const double excess = 0.076 / 60.0;
  EXPECT_NEAR(c->ss(6), std::cbrt(excess / ak), 1e-12);
  EXPECT_NEAR(c->u(6), -excess, 1e-15);

  // no liquid above the residual: zero saturation, no outflow
  SetUp();
  c->mass(6) = 0.1;
  c->dzo(6) = 0.001;
  met.flprcp = 0.2;  // 0.02 kg/m^2 < 0.024 kg/m^2 of residual water
  set_profile({0.05, 0.08, 0.1, 0.1});
  filtrate(*c, lt, pc, met, sf, st, 3, 6);
  EXPECT_EQ(c->ss(6), 0.0);
  EXPECT_EQ(c->u(6), 0.0);
}

TEST_F(WaterFiltrateTest, SaturationStaysWithinBounds) {
  // A flood of rain into one node fills it: no outflow from saturated snow,
  // saturation held just below 1.
  set_profile({-0.04, -0.04, -0.04, 0.5});
  c->u(7) = c->uo(7) = -50.0;
  filtrate(*c, lt, pc, met, sf, st, 6, 6);
  EXPECT_EQ(c->ss(6), 0.99999);
  EXPECT_EQ(c->u(6), 0.0);

  // Strong refreezing below the surface empties a node: it stops at the dry
  // saturation -ssr/(1 - ssr) and passes nothing.
  SetUp();
  set_profile({0.05, 0.05, 0.05, 0.05});
  c->bbo(4) = -5000.0;
  filtrate(*c, lt, pc, met, sf, st, 4, 4);
  EXPECT_DOUBLE_EQ(c->ss(4), -0.04 / 0.96);
  EXPECT_EQ(c->u(4), 0.0);
}

TEST_F(WaterFiltrateTest, SaturatedOldNodeStops) {
  set_profile({0.1, 1.0, 0.1, 0.1});
  c->ss(4) = 0.123;
  EXPECT_EQ(stop_message([&] { filtrate(*c, lt, pc, met, sf, st, 3, 6); }),
            "Saturated flow not allowed in talvern.89");
  EXPECT_EQ(c->ss(4), 0.123);  // nothing written
}

TEST_F(WaterFiltrateTest, NodeThatCannotDrainStaysFinite) {
  // Grain diameter 0: zero conductivity; the node only stores what reaches it.
  set_profile({0.05, 0.05, 0.05, 0.1});
  c->d(6) = 0.0;
  c->u(7) = c->uo(7) = -1e-3;
  c->uo(6) = 0.0;
  filtrate(*c, lt, pc, met, sf, st, 6, 6);
  // cpor*dzo*(ss - 0.1)/dt = 1e-3 -> ss = 0.1 + 1e-3*60/(576*0.02)
  EXPECT_NEAR(c->ss(6), 0.1 + 0.06 / 11.52, 1e-12);
  EXPECT_EQ(c->u(6), 0.0);

  // the same as a thin node with liquid to shed: left full, not NaN
  SetUp();
  set_profile({0.05, 0.05, 0.05, 0.1});
  c->d(6) = 0.0;
  c->mass(6) = 0.1;
  c->dzo(6) = 0.001;
  met.flprcp = 1.0;
  filtrate(*c, lt, pc, met, sf, st, 5, 6);
  EXPECT_EQ(c->ss(6), 0.99999);
  EXPECT_EQ(c->u(6), 0.0);
  EXPECT_TRUE(std::isfinite(c->ss(5)));
  EXPECT_TRUE(std::isfinite(c->u(5)));
}

// ------------------------------------------- FILTRATE, EVERY VARIANT
namespace {

// The percolation of one stretch written as one plain loop over the rows,
// node by node from the top: the statement the vector sweeps of filtrate
// must reproduce bit for bit.
void filtrate_by_rows(Column& c, const LayerTypes& lt, const PhysConst& pc, const MetState& met,
                      const SfcFlux& sf, const StepCtl& st, int nb, int nt) {
  const int n = c.n;
  const double dt = st.dt, lf = pc.lf;
  const bool thin = c.mass(n) < 80.0 * pc.dzmin;
  std::vector<double> b(nt + 2), cc(nt + 2), r(nt + 2), km(nt + 2);
  for (int i = nb; i <= nt; ++i) km[i] = fa_matrix(c.d(i), c.bi(i), lt.rhodry(c.ltype(i)));
  double ak_up = 0.0, g_up = 0.0, h_up = 0.0;
  for (int i = nt; i >= nb; --i) {
    const double sso = c.sso(i);
    const double sr1 = 1.0 - c.ssr(i);
    const double cpor = 1000.0 * c.por(i) * sr1;
    const double du = (c.uo(i + 1) - c.uo(i)) / 2.0;
    const double dzdt = c.dzo(i) / dt;
    const double s = sr1 * sso + c.ssr(i);
    if (sso >= 1.0) stop("Saturated flow not allowed in talvern.89");
    double sm = 0.0;
    if (i < n) {
      sm = (1.0 - 1.0959 * s) *
               (2.0 * (du * c.hliqo(i) + c.bbo(i)) + (c.sabs(i) - c.sabso(i)) / 2.0) / lf -
           1000.0 * s * c.dzo(i) * c.compr(i);
    } else if (!thin) {
      sm = (1.0 - 1.0959 * s) *
               (sf.qtop1 * c.to(n) + 0.5 * c.sabs(n) +
                (0.5 * (c.u(n + 1) - c.uo(n)) + du) * c.hliqo(n) + sf.qtop0 + c.bbo(n) -
                sf.qnboto) /
               lf -
           1000.0 * s * c.dzo(n) * c.compr(n);
    }
    if (i == n) {
      cc[i] = 0.0;
      r[i] = -c.u(n + 1) / 2.0;
    } else if (i < nt) {
      cc[i] = -ak_up * g_up / 2.0;
      r[i] = ak_up * h_up / 2.0;
    } else {
      cc[i] = 0.0;
      r[i] = 0.0;
    }
    const double ak = fa_flows(lt.rhodry(c.ltype(i)), sso) ? km[i] : 0.0;
    double g, h;
    if (i > nb && i < nt) {
      g = 3.0 * (sso * sso);
      h = -2.0 * (sso * sso * sso);
    } else {
      const double fss = fssest(sso, ak, du, c.uo(i + 1), sm, cpor, dzdt);
      g = fss * fss;
      h = 0.0;
    }
    b[i] = cpor * dzdt + ak * g / 2.0;
    r[i] = r[i] - du + cpor * dzdt * sso + sm - ak * h / 2.0;
    if (thin && i == n) {
      const double excess = std::max(
          0.0, (met.flprcp * c.mass(n) - 1000.0 * c.por(n) * c.ssr(n) * c.dzo(n)) / dt);
      b[i] = 1.0;
      r[i] = ak > 0.0 ? std::pow(excess / ak, 1.0 / 3.0) : (excess > 0.0 ? 1.0 : 0.0);
    }
    ak_up = ak;
    g_up = g;
    h_up = h;
  }
  double x = 0.0;
  for (int i = nt; i >= nb; --i) {
    x = i == nt ? r[i] / b[i] : (r[i] - cc[i] * x) / b[i];
    const double ss = std::max(x, -c.ssr(i) / (1.0 - c.ssr(i)));
    if (ss > 0.0) {
      const double ak = fa_flows(lt.rhodry(c.ltype(i)), ss) ? km[i] : 0.0;
      c.u(i) = -ak * (ss * ss * ss);
    } else {
      c.u(i) = 0.0;
    }
    c.ss(i) = ss > 0.9999 ? 0.99999 : ss;
  }
}

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The kernel sets this processor can run.
std::vector<Isa> kernel_sets() {
  std::vector<Isa> v;
  for (Isa isa : {Isa::generic, Isa::avx2, Isa::avx512})
    if (isa_available(isa)) v.push_back(isa);
  return v;
}

// Runs f with the per-node kernels of isa, then the run's choice again.
template <class F>
void with_kernels(Isa isa, F f) {
  const Isa before = kernel_isa();
  ASSERT_TRUE(use_kernel_isa(isa));
  f();
  use_kernel_isa(before);
}

// A snow cover of `snow` nodes over two soil nodes whose every field varies
// from node to node (a fixed pseudo-random stream), with flows of every kind:
// wet and dry nodes, nodes filling up to saturation or drained below their
// residual water, a node of a layer type with dry solids.
struct WetColumn {
  std::unique_ptr<Column> c = std::make_unique<Column>();
  LayerTypes lt;
  PhysConst pc;
  MetState met;
  SfcFlux sf;
  StepCtl st;

  WetColumn(int snow, std::uint64_t seed) {
    auto next = [&seed] {  // uniform in [0, 1)
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<double>(seed >> 11) * 0x1p-53;
    };
    c->nsoil = 2;
    c->n = 2 + snow;
    lt.ln = 3;
    lt.lcode(1) = 1;
    lt.rhodry(1) = 0.0;
    lt.lcode(2) = 2;
    lt.rhodry(2) = 1300.0;
    lt.lcode(3) = 1;
    lt.rhodry(3) = 40.0;  // snow type with dry solids: saturated, it still conducts
    st.dt = 1.0 + 900.0 * next();
    met.flprcp = next();
    sf.qtop0 = 400.0 * next() - 100.0;
    sf.qtop1 = -2.0 * next();
    sf.qnboto = 20.0 * next() - 10.0;
    for (int i = 1; i <= c->n + 1; ++i) {
      c->ltype(i) = i <= 2 ? 2 : (next() < 0.15 ? 3 : 1);
      c->dzo(i) = 0.003 + 0.05 * next();
      c->por(i) = 0.3 + 0.6 * next();
      c->ssr(i) = 0.02 + 0.06 * next();
      c->d(i) = 2e-4 + 3e-3 * next();
      c->bi(i) = 100.0 + 500.0 * next();
      c->mass(i) = 1.0 + 40.0 * next();
      c->to(i) = 273.15 - 2.0 * next();
      c->hliqo(i) = 4000.0 * next();
      c->bbo(i) = 60.0 * next() - 30.0;
      c->sabs(i) = 20.0 * next();
      c->sabso(i) = 20.0 * next();
      c->compr(i) = -1e-6 * next();
      const double kind = next();
      c->sso(i) = kind < 0.1 ? -0.02 : (kind < 0.2 ? 0.98 + 0.0199 * next() : 0.6 * next());
      c->uo(i) = -0.05 * next() * next();
      c->u(i) = 12345.0;  // overwritten inside the stretch, kept outside it
      c->ss(i) = 54321.0;
    }
    c->u(c->n + 1) = -0.02 * next();
    c->uo(c->n + 1) = -0.02 * next();
  }
};

}  // namespace

TEST(WaterFiltrateVariants, EveryRowAsThePlainLoopBitForBit) {
  // Stretches of 1 to 19 rows (over two vector widths and a tail), at the
  // surface, below it and at the lowest snow node, thin or not, floods and
  // droughts: every variant writes the bits of the plain loop, and only in
  // the stretch.
  const std::vector<Isa> variants = kernel_sets();
  // The table reaches each limit: kept just short of saturation, dry, draining,
  // saturated snow that passes nothing and saturated snow with solids that does.
  bool clamped = false, dried = false, drained = false, full_stops = false, solids_flow = false;
  for (int rows = 1; rows <= 19; ++rows)
    for (int below_top : {0, 1, 3})
      for (bool thin : {false, true})
        for (bool flood : {false, true})
          for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            WetColumn w(rows + below_top + 2, seed * 977 + static_cast<std::uint64_t>(rows));
            Column& c = *w.c;
            const int nt = c.n - below_top, nb = nt - rows + 1;
            if (thin) c.mass(c.n) = 0.05;
            if (flood) c.u(c.n + 1) = -30.0;
            for (int i = nb; i <= nt; ++i) c.sso(i) = std::min(c.sso(i), 0.999);
            filtrate_by_rows(c, w.lt, w.pc, w.met, w.sf, w.st, nb, nt);
            std::vector<double> ss(c.n + 2), u(c.n + 2);
            for (int i = 1; i <= c.n + 1; ++i) {
              ss[i] = c.ss(i);
              u[i] = c.u(i);
              clamped |= i >= nb && i <= nt && ss[i] == 0.99999;
              dried |= i >= nb && i <= nt && ss[i] < 0.0;
              drained |= i >= nb && i <= nt && ss[i] > 0.0 && u[i] < 0.0;
              full_stops |= i >= nb && i <= nt && ss[i] == 0.99999 && u[i] == 0.0;
              solids_flow |= i >= nb && i <= nt && ss[i] == 0.99999 && u[i] < 0.0 && c.ltype(i) == 3;
            }
            for (Isa isa : variants) {
              SCOPED_TRACE(testing::Message() << isa_name(isa) << " rows " << rows << " below top "
                                              << below_top << " thin " << thin << " flood "
                                              << flood << " seed " << seed);
              for (int i = 1; i <= c.n; ++i) {  // as WetColumn left them
                c.ss(i) = 54321.0;
                c.u(i) = 12345.0;
              }
              with_kernels(isa, [&] { filtrate(c, w.lt, w.pc, w.met, w.sf, w.st, nb, nt); });
              for (int i = 1; i <= c.n + 1; ++i) {
                ASSERT_EQ(bits(c.ss(i)), bits(ss[i])) << "ss of node " << i;
                ASSERT_EQ(bits(c.u(i)), bits(u[i])) << "u of node " << i;
              }
            }
          }
  EXPECT_TRUE(clamped);
  EXPECT_TRUE(dried);
  EXPECT_TRUE(drained);
  EXPECT_TRUE(full_stops);
  EXPECT_TRUE(solids_flow);
}

TEST(WaterFiltrateVariants, SaturatedOldNodeStopsBeforeAnythingIsWritten) {
  for (Isa isa : kernel_sets())
    for (int rows : {1, 2, 9, 17})
      for (int at = 0; at < rows; ++at) {
        SCOPED_TRACE(testing::Message() << isa_name(isa) << " rows " << rows << " saturated row " << at);
        WetColumn w(rows + 2, 5);
        const int nt = w.c->n, nb = nt - rows + 1;
        for (int i = nb; i <= nt; ++i) w.c->sso(i) = 0.3;
        w.c->sso(nb + at) = 1.0;
        with_kernels(isa, [&] {
          EXPECT_EQ(stop_message([&] { filtrate(*w.c, w.lt, w.pc, w.met, w.sf, w.st, nb, nt); }),
                    "Saturated flow not allowed in talvern.89");
        });
        for (int i = 1; i <= w.c->n; ++i) {
          EXPECT_EQ(w.c->ss(i), 54321.0) << i;
          EXPECT_EQ(w.c->u(i), 12345.0) << i;
        }
      }
}
