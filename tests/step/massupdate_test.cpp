// The node balance of a step: a melting top node whose compaction rate would
// fold it below zero thickness, an emptied node that keeps its water, and a
// soil surface that evaporation may not dry below its bound water.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "step/massupdate.h"
#include "structure/compact.h"
#include "tests/support/column.h"
#include "tests/support/event_text.h"
#include "textio/stop.h"

namespace talvern {
namespace {

using test::SnowColumn;

TEST(MassUpdate, MeltingTopNodeKeepsAPositiveThicknessAndItsWater) {
  // A top node of 0.2 kg/m^2 in 0.01 m that is nearly all liquid, bulk ice
  // density bi, in its melt zone; the step before it lasted 1 s (as after a
  // merge) and in it the last ice melted (fl from 1 - bi/bw to 1). COMPACT's
  // melt term gives -(1 - flo)*bwo*dzo/dto / (bi*dzcmp) = -1 1/s, so the
  // written update (dt*compr + 1)*dz would make the thickness negative for
  // every step below. No water moves, so the node's water must stay
  // 0.2 kg/m^2, now at most as dense as water.
  for (double bi : {0.003, 0.01, 0.1, 1.0}) {
    for (double dt : {10.0, 95.0, 300.0}) {
      SCOPED_TRACE(testing::Message() << "bi " << bi << " dt " << dt);
      SnowColumn s;
      s.add_soil(274.0, 300.0, 0.1);
      s.add_snow(272.0, 20.0, 0.01);
      Column& c = s.c;
      const int n = c.n;
      c.to(n) = c.t(n) = tfreeze;
      c.td(n) = 0.0;
      c.dlf(n) = 1.0;
      c.melt(n) = 1;
      c.flo(n) = 1.0 - bi / c.bwo(n);
      c.fl(n) = 1.0;
      c.dzcmp(n) = c.dzo(n);
      const double w0 = c.bwo(n) * c.dzo(n);
      // The rate of a node of ice density bi over a 1 s step, without outflow.
      const double bi0 = c.bi(n), udiv0 = c.udiv(n);
      c.bi(n) = bi;
      c.udiv(n) = 0.0;
      RunConfig cfg;
      cfg.rhocmax = 150.0;
      cfg.Eta0 = 3.67e5;
      StepCtl cst;
      cst.dto = 1.0;
      compact(c, s.pc, cfg, cst, n, c.mass(n));
      c.bi(n) = bi0;
      c.udiv(n) = udiv0;
      ASSERT_LT(dt * c.compr(n) + 1.0, 0.0);  // the fold the update must not make
      s.st.dt = dt;
      Events events;
      RunStats rs;
      mass_update(c, s.lt, s.pc, RunConfig{}, s.met, s.st, rs, events);
      EXPECT_GT(c.dz(n), 0.0);
      EXPECT_LE(c.bw(n), 1000.0);
      EXPECT_NEAR(c.bw(n) * c.dz(n), w0, 1e-15);
      EXPECT_NEAR(c.mass(n), w0, 1e-15);
      EXPECT_EQ(c.idel(n), 0);
    }
  }
}

TEST(MassUpdate, EmptiedNodeKeepsItsWaterAndPassesOnWhatItReceived) {
  // Snow nodes 3 (lowest), 4 and 5 (top). Node 4, 0.02 kg/m^2, receives
  // 1e-4 kg/m^2/s from node 5 but the flow scheme drains 3e-4 from it: in a
  // 100 s step it would lose 0.02 kg/m^2, all it has, and is emptied. It keeps
  // its 0.02 kg/m^2 and passes on only the 1e-4 it received: node 3 takes
  // 2e-4 less. When node 3 is the one emptied, the base of the snow gets
  // back what node 3 could not give.
  struct Case {
    int emptied;
    double w_emptied;
  };
  for (const Case& k : {Case{4, 0.02}, Case{3, 0.02}}) {
    SCOPED_TRACE(k.emptied);
    SnowColumn s;
    s.add_soil(274.0, 300.0, 0.1);
    s.add_soil(274.0, 300.0, 0.1);
    for (int i = 3; i <= 5; ++i) {
      const bool e = i == k.emptied;
      s.add_snow(272.0, e ? 10.0 : 200.0, e ? 0.002 : 0.02);
    }
    Column& c = s.c;
    // Faces: u(i) is the flux across the face below node i, negative down.
    for (int i = 1; i <= 6; ++i) c.u(i) = c.uo(i) = 0.0;
    const int e = k.emptied;
    c.u(e + 1) = c.uo(e + 1) = -1e-4;  // received from above
    c.u(e) = c.uo(e) = -3e-4;          // drained below
    for (int i = 1; i <= c.n; ++i) {
      c.udiv(i) = i <= c.nsoil ? 0.0 : ((c.uo(i + 1) - c.uo(i)) + (c.u(i + 1) - c.u(i))) / 2.0;
      c.vdiv(i) = 0.0;
    }
    const double below = e - 1 > c.nsoil ? c.bwo(e - 1) * c.dzo(e - 1) : 0.0;
    std::vector<double> w0(c.n + 1);
    for (int i = 1; i <= c.n; ++i) w0[i] = c.bwo(i) * c.dzo(i);
    s.st.dt = 100.0;
    Events events;
    RunStats rs;
    mass_update(c, s.lt, s.pc, RunConfig{}, s.met, s.st, rs, events);
    const double& ubpass = rs.ubpass;
    const std::vector<int>& emptied = rs.emptied;
    EXPECT_EQ(c.idel(e), 1);
    EXPECT_EQ(emptied, std::vector<int>{e});
    // The net outflow the heat balance sees is the water each node lost:
    // none for the emptied node, which would otherwise lose it twice.
    for (int i = c.nsoil + 1; i <= c.n; ++i)
      EXPECT_NEAR(w0[i] - c.bw(i) * c.dz(i), 100.0 * c.udiv(i), 1e-13) << "node " << i;
    // Once the step is booked, the face below the emptied node carries what
    // reached it, so the next step does not drain it again.
    pass_on_faces(c, emptied);
    EXPECT_EQ(c.u(e), -1e-4);
    EXPECT_EQ(c.u(e + 1), -1e-4);
    EXPECT_NEAR(c.bw(e) * c.dz(e), k.w_emptied, 1e-15);
    if (e - 1 > c.nsoil) {
      // Node 3 received 1e-4 (not 3e-4) from node 4 and gave nothing below.
      EXPECT_NEAR(c.bw(e - 1) * c.dz(e - 1), below + 1e-4 * 100.0, 1e-13);
      EXPECT_EQ(ubpass, 0.0);
    } else {
      // The base flux -3e-4 is corrected by +2e-4 to the -1e-4 node 3 received.
      EXPECT_NEAR(ubpass, 2e-4, 1e-18);
    }
  }
}

TEST(MassUpdate, EvaporationStopsAtTheBoundWater) {
  // A bare sand surface node of 0.01 m holding 60.1 kg/m^3 above a bound
  // minimum of 60: evaporation of 1e-4 kg/m^2/s for 100 s would take 1 kg/m^3.
  // It takes only the 0.001 kg/m^2 above the bound water; a node already at
  // its bound water gives none.
  for (double bw0 : {60.1, 60.0, 59.9}) {
    SCOPED_TRACE(bw0);
    SnowColumn s;
    s.lt.bwmin(1) = 60.0;
    s.add_soil(280.0, 300.0, 0.1);
    s.add_soil(280.0, bw0, 0.01);
    Column& c = s.c;
    c.vdiv(2) = 1e-4;
    s.st.dt = 100.0;
    Events events;
    RunStats rs;
    mass_update(c, s.lt, s.pc, RunConfig{}, s.met, s.st, rs, events);
    const double taken = bw0 > 60.0 ? (bw0 - 60.0) * 0.01 : 0.0;
    EXPECT_NEAR(c.vdiv(2) * 100.0, taken, 1e-15);
    EXPECT_NEAR(c.bw(2), bw0 > 60.0 ? 60.0 : bw0, 1e-12);
  }
}

TEST(NetOutflow, MeanOfBothLevelsSoilNoneSaturatedNodesPassOnWhatTheyReceive) {
  // Faces carry uo(i) = -0.25 i and u(i) = -0.5 i kg/m^2/s, so a node's mean
  // net outflow is ((-0.25) + (-0.5))/2 = -0.375 exactly; soil nodes give
  // none. A saturated node below the surface gives u(i+1) - u(i) alone, which
  // must vanish: there the faces are made to carry the same new flux.
  struct Case {
    const char* name;
    int nsoil, n;
    std::vector<int> saturated;  // nodes with sso >= 1 (or NaN)
  };
  const std::vector<Case> cases = {
      {"no snow", 4, 4, {}},
      {"one snow node", 3, 4, {}},
      {"snow over two vector widths and a tail", 2, 21, {}},
      {"saturated surface node counts as unsaturated", 2, 9, {9}},
      {"saturated inner nodes", 2, 12, {3, 7, 8}},
      {"NaN saturation treated as saturated", 2, 6, {4}},
      {"saturated soil gives none", 5, 8, {2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = std::make_unique<Column>();
    c->nsoil = k.nsoil;
    c->n = k.n;
    for (int i = 1; i <= k.n + 1; ++i) {
      c->uo(i) = -0.25 * i;
      c->u(i) = -0.5 * i;
      c->sso(i) = 0.5;
      c->udiv(i) = 99.0;
    }
    for (auto i = k.saturated.rbegin(); i != k.saturated.rend(); ++i) {  // from the top
      c->sso(*i) = k.n == 6 ? std::numeric_limits<double>::quiet_NaN() : 1.0;
      c->u(*i) = c->u(*i + 1);  // passes on what it receives
    }
    net_outflow(*c);
    for (int i = 1; i <= k.n; ++i) {
      const bool sat = std::find(k.saturated.begin(), k.saturated.end(), i) != k.saturated.end();
      // Beside a saturated node the faces were changed: the mean of what they carry.
      const double mean = ((c->uo(i + 1) - c->uo(i)) + (c->u(i + 1) - c->u(i))) / 2.0;
      const double expected = i <= k.nsoil ? 0.0 : (sat && i < k.n ? 0.0 : mean);
      EXPECT_EQ(c->udiv(i), expected) << "node " << i;
      if (i > k.nsoil && k.saturated.empty()) {
        EXPECT_EQ(c->udiv(i), -0.375) << "node " << i;
      }
    }
    EXPECT_EQ(c->udiv(k.n + 1), 99.0);
  }
}

TEST(NetOutflow, SaturatedNodeWithANetFlowStops) {
  auto c = std::make_unique<Column>();
  c->nsoil = 2;
  c->n = 12;
  for (int i = 1; i <= 13; ++i) {
    c->uo(i) = -0.25 * i;
    c->u(i) = -0.5 * i;
    c->sso(i) = 0.5;
  }
  c->sso(10) = 1.0;
  std::string what;
  try {
    net_outflow(*c);
  } catch (const RunStop& e) {
    what = e.what();
  }
  EXPECT_EQ(what,
            "**Net flow for saturated element is not zero.  Something must be wrong in FILTRATE "
            "routine**");
}

}  // namespace
}  // namespace talvern
