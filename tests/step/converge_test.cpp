// The step control's judgement of a step: which node has the largest
// energy-balance error and the largest change of saturation, among the nodes
// it judges, as named in the notice of a step forced at the minimum length.
#include "step/converge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "column/events.h"

namespace talvern {
namespace {

// A column of eight nodes whose energy-balance error is |t - to| alone: no
// heat sources, no change of liquid, no flow, a heat capacity of 1 J/m^2-K.
// The step is at the minimum length and both limits are far below every
// error, so the step is forced and the notices name the largest of each.
struct Judged {
  PhysConst pc;
  LayerTypes lt;
  Column c;
  MetState met;
  RunConfig cfg;
  StepCtl st;
  ConvergeSaved saved;
  Events events;

  Judged() {
    c.n = 8;
    c.nsoil = 1;
    for (int i = 1; i <= c.n; ++i) {
      c.bt(i) = 1.0;
      c.ct(i) = 1.0;
      c.mass(i) = 1.0;
      c.to(i) = c.t(i) = 263.0;
      c.ss(i) = c.sso(i) = 0.25;
    }
    cfg.dtmin = st.dt = 10.0;
    cfg.dtmax = cfg.dtssmax = 900.0;
    cfg.errtallowd = 1e-9;
    cfg.dssallowed = 1e-9;
    cfg.dtmet = 3600.0;
    st.nstep = 1;
  }

  // The node and value of the notice of the given kind.
  std::pair<int, double> notice(EventKind kind) const {
    for (const Event& e : events)
      if (e.kind == kind) return {e.node, e.value};
    return {0, 0.0};
  }
};

struct Case {
  const char* what;
  std::vector<std::pair<int, double>> dt_of;   // node, t - to (K)
  std::vector<std::pair<int, double>> dss_of;  // node, ss - sso
  std::vector<int> thin, emptied, thin_old;    // nodes not judged
  std::vector<int> dry;                        // nodes whose new saturation is not above 0
  int nodet;
  double errmax;
  int nodes;
  double dssmax;
};

TEST(StepControl, LargestErrorAndSaturationChangeAtTheFirstJudgedNode) {
  const Case cases[] = {
      {"largest inside", {{5, 0.25}, {3, -0.125}}, {{6, 0.05}, {4, -0.0625}}, {}, {}, {}, {}, 5,
       0.25, 4, 0.0625},
      {"a tie among neighbours goes to the lower node", {{5, 0.5}, {3, -0.5}},
       {{5, 0.03125}, {2, -0.03125}}, {}, {}, {}, {}, 3, 0.5, 2, 0.03125},
      {"a tie goes to the lower node", {{7, -0.5}, {4, 0.5}}, {{8, 0.03125}, {3, -0.03125}}, {}, {},
       {}, {}, 4, 0.5, 3, 0.03125},
      {"nodes thin, emptied or thin before are not judged",
       {{3, 4.0}, {4, 2.0}, {5, 1.0}, {6, 0.5}},
       {{3, 0.5}, {4, 0.25}, {5, 0.125}, {7, 0.0625}},
       {3},
       {4},
       {5},
       {},
       6,
       0.5,
       7,
       0.0625},
      {"a node that dries out does not count for saturation", {{2, 0.75}}, {{8, -0.09}, {6, 0.015625}},
       {}, {}, {}, {8}, 2, 0.75, 6, 0.015625},
      {"the bottom node is never judged", {{1, 9.0}, {8, 1.5}}, {{1, 0.5}, {2, 0.001}}, {}, {}, {},
       {}, 8, 1.5, 2, 0.001},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Judged j;
    for (auto [i, d] : k.dt_of) j.c.t(i) = j.c.to(i) + d;
    for (auto [i, d] : k.dss_of) j.c.ss(i) = j.c.sso(i) + d;
    for (int i : k.thin) j.c.ithin(i) = 1;
    for (int i : k.emptied) j.c.idel(i) = 1;
    for (int i : k.thin_old) j.c.ithino(i) = 1;
    for (int i : k.dry) j.c.ss(i) = 0.0;
    converge(j.c, j.lt, j.pc, j.met, j.cfg, j.st, j.saved, j.events);
    EXPECT_TRUE(j.saved.forced);
    const auto [nodet, errmax] = j.notice(EventKind::StepForcedHeat);
    EXPECT_EQ(nodet, k.nodet);
    EXPECT_DOUBLE_EQ(errmax, k.errmax);
    const auto [nodes, dssmax] = j.notice(EventKind::StepForcedWater);
    EXPECT_EQ(nodes, k.nodes);
    EXPECT_DOUBLE_EQ(dssmax, k.dssmax);
  }
}

TEST(StepControl, NewSnowAddsItsHeatToTheTopNodesBalance) {
  // Snow falls onto the top node at 1e-6 kg/m^2-s (dmdt < 0) at the node's
  // temperature, all liquid (flprcp = 1) onto a dry node (fl = 0): its source
  // is lf*1e-6 W/m^2, which over the 10 s step would warm the node by lf*1e-5
  // K. The node warmed by exactly that, so its error is 0 and the largest is
  // the 0.01 K of node 3; without the new snow's heat node 8 would be judged
  // off by lf*1e-5 K.
  Judged j;
  const int n = j.c.n;
  j.c.dmdt(n) = -1e-6;
  j.met.tprcp = j.c.to(n);
  j.met.flprcp = 1.0;
  j.c.ci(n) = 2000.0;
  j.c.t(n) = j.c.to(n) + j.pc.lf * 1e-5;
  j.c.t(3) = j.c.to(3) + 0.01;
  converge(j.c, j.lt, j.pc, j.met, j.cfg, j.st, j.saved, j.events);
  const auto [node, value] = j.notice(EventKind::StepForcedHeat);
  EXPECT_EQ(node, 3);
  EXPECT_NEAR(value, 0.01, 1e-9);
}

}  // namespace
}  // namespace talvern
