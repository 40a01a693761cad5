#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "surface/sdsol.h"
#include "textio/stop.h"
#include "tests/support/event_text.h"

namespace {

using talvern::NodeArr;

struct Pack {
  std::unique_ptr<talvern::Column> col = std::make_unique<talvern::Column>();
  NodeArr<double>& sabs = col->sabs;
  NodeArr<double>& d = col->d;
  NodeArr<double>& mass = col->mass;
  NodeArr<double>& strans = col->strans;
  talvern::Events events;
  int n = 0;
  // Soil nodes 1..nsoil, then snow nodes given top last.
  Pack(int nsoil, std::initializer_list<std::pair<double, double>> snow) {
    for (int i = 1; i <= nsoil; ++i) {
      mass(i) = 500.0;
      d(i) = 0.0;  // soil: no grains
    }
    n = nsoil;
    for (auto [m, dd] : snow) {
      ++n;
      mass(n) = m;
      d(n) = dd;
    }
    sabs.fill(99.0);  // stale values: only node 1 below a lower type keeps its own
  }
  // The uppermost layer type holds the nodes above nb.
  void run(int nb, double qsnet, double bext) {
    col->n = n;
    talvern::LayerTypes lt;
    lt.ln = 2;
    lt.nnode(2) = n - nb;
    talvern::MetState met;
    met.qsnet = qsnet;
    talvern::RunConfig cfg;
    cfg.bext = bext;
    talvern::sdsol(*col, lt, met, cfg, events);
  }
  double sum() const {
    double s = 0;
    for (int i = 2; i <= n; ++i) s += sabs(i);
    return s;
  }
};

TEST(SdsolAbsorption, SingleNodeOverSoil) {
  // 10 kg/m^2 of 1 mm grains: transmits exp(-0.003795*10/sqrt(0.001))
  //   = exp(-1.2000870) = 0.3011688, absorbs 69.88 %; the top soil node
  //   takes the rest, deeper soil nothing.
  Pack p(3, {{10.0, 0.001}});
  p.run(3, 200.0, 0.0);
  EXPECT_NEAR(p.sabs(4), 200.0 * 0.6988311993840395, 1e-10);
  EXPECT_NEAR(p.sabs(3), 200.0 * 0.3011688006159605, 1e-10);
  EXPECT_EQ(p.sabs(2), 0.0);
  EXPECT_EQ(p.sabs(1), 99.0);  // not set
  EXPECT_EQ(p.sabs(5), 0.0);
  EXPECT_NEAR(p.sum(), 200.0, 1e-10);
}

TEST(SdsolAbsorption, GeometricDecayWithDepth) {
  // Three equal nodes of 5 kg/m^2, 1 mm grains: tau = exp(-0.6000435) = 0.5487885
  // each; node k below the surface gets q*tau^k*(1 - tau), node nb q*tau^3.
  const double tau = 0.548788484405386;
  Pack p(2, {{5.0, 0.001}, {5.0, 0.001}, {5.0, 0.001}});
  p.run(2, 100.0, 0.0);
  EXPECT_NEAR(p.sabs(5), 100.0 * (1 - tau), 1e-10);
  EXPECT_NEAR(p.sabs(4), 100.0 * tau * (1 - tau), 1e-10);
  EXPECT_NEAR(p.sabs(3), 100.0 * tau * tau * (1 - tau), 1e-10);
  EXPECT_NEAR(p.sabs(2), 100.0 * tau * tau * tau, 1e-10);
  EXPECT_EQ(p.sabs(1), 99.0);  // not set
  EXPECT_GT(p.sabs(5), p.sabs(4));
  EXPECT_GT(p.sabs(4), p.sabs(3));
  EXPECT_NEAR(p.sum(), 100.0, 1e-10);
  EXPECT_NEAR(p.strans(4), tau, 1e-15);
  EXPECT_EQ(p.strans(2), 0.0);
}

TEST(SdsolAbsorption, SurfaceExtinctionOnTopNodeOnly) {
  // bext = 500 /m over the 2 mm skin: a further exp(-1) on the top node.
  const double tau = 0.548788484405386;
  Pack p(2, {{5.0, 0.001}, {5.0, 0.001}});
  p.run(2, 100.0, 500.0);
  const double ttop = tau * std::exp(-1.0);
  EXPECT_NEAR(p.sabs(4), 100.0 * (1 - ttop), 1e-10);
  EXPECT_NEAR(p.sabs(3), 100.0 * ttop * (1 - tau), 1e-10);
  EXPECT_NEAR(p.sabs(2), 100.0 * ttop * tau, 1e-10);
  EXPECT_NEAR(p.sum(), 100.0, 1e-10);
}

TEST(SdsolAbsorption, MassLimitStopsPenetration) {
  // 20 kg/m^2 nodes: the top one transmits exp(-0.003795*20/sqrt(0.002)); the
  // second (cumulative 40 > 30) absorbs all of it; deeper nodes, where a zero
  // grain diameter is not checked, get nothing.
  Pack p(2, {{20.0, 0.0}, {20.0, 0.001}, {20.0, 0.001}, {20.0, 0.002}});
  p.run(2, 100.0, 0.0);
  const double t6 = std::exp(-0.003795 * 20.0 / std::sqrt(0.002));
  EXPECT_NEAR(p.sabs(6), 100.0 * (1 - t6), 1e-10);
  EXPECT_NEAR(p.sabs(5), 100.0 * t6, 1e-10);
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(p.sabs(i), 0.0) << i;
  EXPECT_EQ(p.sabs(1), 99.0);  // not set
  EXPECT_NEAR(p.sum(), 100.0, 1e-10);
}

TEST(SdsolAbsorption, BottomNodeOnlyTakesRemainderWithoutLowerType) {
  // nb = 0 (the whole column is snow): node 1 absorbs what reaches it.
  // nb = 1 (one soil node): the absorption stops at node 2, so the
  // 100*tau that reaches node 1 is not counted and sabs(1) is left alone.
  const double tau = 0.548788484405386;
  {
    Pack p(0, {{5.0, 0.001}, {5.0, 0.001}});
    p.run(0, 100.0, 0.0);
    EXPECT_NEAR(p.sabs(2), 100.0 * (1 - tau), 1e-10);
    EXPECT_NEAR(p.sabs(1), 100.0 * tau, 1e-10);
    EXPECT_NEAR(p.sabs(1) + p.sabs(2), 100.0, 1e-10);
  }
  {
    Pack p(1, {{5.0, 0.001}});
    p.run(1, 100.0, 0.0);
    EXPECT_NEAR(p.sabs(2), 100.0 * (1 - tau), 1e-10);
    EXPECT_EQ(p.sabs(1), 99.0);
    EXPECT_EQ(p.strans(1), 0.0);
  }
}

TEST(SdsolFailures, ZeroGrainWithinMassLimitStops) {
  Pack p(2, {{5.0, 0.001}, {5.0, 0.0}, {5.0, 0.001}});
  try {
    p.run(2, 100.0, 0.0);
    FAIL() << "no stop";
  } catch (const talvern::RunStop& e) {
    EXPECT_STREQ(e.what(), "** ERROR SDSOL: Grain Diameter <= 0.0. Execution Stopped**");
  }
  EXPECT_EQ(talvern::test::console_text(p.events), " node =  4\n");
}

}  // namespace
