// New snow and ponding rain at the top of the column.
#include <gtest/gtest.h>

#include <cmath>

#include "structure/newsnow.h"
#include "tests/support/column.h"
#include "tests/support/event_text.h"
#include "textio/fixedwrite.h"
#include "textio/stop.h"

namespace talvern {
namespace {

using test::SnowColumn;

class StructureNewSnow : public ::testing::Test {
 protected:
  SnowColumn s;
  Events events;
  // dry new snow of 100 kg/m^3 with 0.1 mm grains
  double bnsnow = 100.0, blsnow = 0.0, dnsnow = 1e-4;

  StructureNewSnow() {
    s.add_soil(270.0, 300.0, 0.1);
    s.add_soil(271.0, 300.0, 0.1);
    s.add_snow(268.0, 200.0, 0.03);
    s.met.tprcp = 271.0;
    s.met.flprcp = 0.0;
  }
  // Snowfall on a step with the given outcome of the step last tried.
  void snow(double rate, StepOutcome last = StepOutcome::accepted) {
    s.st.outcome = last;
    newsnow(s.c, s.lt, s.pc, s.met, s.st, events,
            {.rate = rate, .rateo = rate, .dzthr = s.pc.dznew, .rhonw = bnsnow, .rholnw = blsnow,
             .ssnw = s.lt.ssdry, .ssrnw = 0.04, .dnw = dnsnow});
  }
  void rain(double rate, double rateo) {
    s.st.outcome = StepOutcome::accepted;
    s.met.rainrate = rate;
    s.met.rainrateo = rateo;
    newsnow(s.c, s.lt, s.pc, s.met, s.st, events, ponding_rain(s.met, s.lt));
  }
};

TEST_F(StructureNewSnow, OnsetStartsANewSnowNode) {
  s.met.ionset = 1;
  s.st.dt = 60.0;
  snow(2e-6);
  auto& c = s.c;
  EXPECT_EQ(test::report_text(events), freeline({"New element ", 4, " has been added"}));
  EXPECT_EQ(c.n, 4);
  EXPECT_EQ(c.nold, 4);
  EXPECT_EQ(s.st.inew, 1);
  EXPECT_EQ(c.nosnow, 0);
  EXPECT_EQ(s.met.ionset, 0);
  EXPECT_FALSE(s.st.newnode);  // no full-node test right after a start
  EXPECT_EQ(s.lt.nnode(2), 2);
  EXPECT_EQ(c.ltype(4), 2);
  EXPECT_EQ(c.layername(4), "   Snow   ");
  EXPECT_EQ(c.ss(4), s.lt.ssdry);
  EXPECT_EQ(c.sso(4), s.lt.ssdry);
  EXPECT_EQ(c.ssr(4), 0.04);
  EXPECT_DOUBLE_EQ(c.por(4), 1.0 - 100.0 / 917.0);
  EXPECT_EQ(c.d(4), 1e-4);
  EXPECT_EQ(c.do_(4), 1e-4);
  EXPECT_EQ(c.bdm(4), 100.0);
  EXPECT_EQ(c.to(4), 271.0);
  EXPECT_EQ(c.ipond(4), 0);
  EXPECT_EQ(c.melt(4), 0);
  // 2e-6 m/s of water: a gain of 2e-3 kg/m^2/s, 2e-5 m/s of thickness,
  // 0.12 kg/m^2 in the 60 s step; the node starts with no thickness
  EXPECT_DOUBLE_EQ(c.dmdt(4), -2e-3);
  EXPECT_DOUBLE_EQ(c.dzdt(4), 2e-5);
  EXPECT_DOUBLE_EQ(c.mass(4), 0.12);
  EXPECT_EQ(c.dzo(4), 0.0);
  EXPECT_EQ(c.bwo(4), 0.0);
}

TEST_F(StructureNewSnow, ContinuingSnowFeedsTheTopNodeUntilItIsFull) {
  s.st.dt = 100.0;
  snow(2e-6);  // dzo 0.03 + 100*2e-5 = 0.032 < 0.04
  EXPECT_EQ(s.c.n, 3);
  EXPECT_EQ(s.st.inew, 0);
  EXPECT_DOUBLE_EQ(s.c.dmdt(3), -2e-3);
  EXPECT_DOUBLE_EQ(s.c.dzdt(3), 2e-5);
  EXPECT_FALSE(s.st.newnode);
  EXPECT_EQ(test::report_text(events), "");

  s.c.dzo(3) = 0.0385;  // 0.0385 + 0.002 reaches 0.04
  snow(2e-6);
  EXPECT_TRUE(s.st.newnode);
  EXPECT_EQ(s.c.n, 3);

  snow(2e-6, StepOutcome::rejected_by_convergence);  // a full top node starts a new one even in a repeat
  EXPECT_EQ(s.c.n, 4);
  EXPECT_FALSE(s.st.newnode);
}

TEST_F(StructureNewSnow, RepeatedOnsetStepFeedsTheNodeAlreadyStarted) {
  s.met.ionset = 1;
  snow(2e-6, StepOutcome::rejected_by_convergence);
  EXPECT_EQ(s.c.n, 3);
  EXPECT_EQ(s.st.inew, 0);
  EXPECT_EQ(s.met.ionset, 1);
}

TEST_F(StructureNewSnow, OnsetAfterARejectionByTheHeatSolverStartsANode) {
  // Only the step control's rejection makes the step a repeat.
  s.met.ionset = 1;
  snow(2e-6, StepOutcome::rejected_by_solver);
  EXPECT_EQ(s.c.n, 4);
  EXPECT_EQ(s.st.inew, 1);
  EXPECT_EQ(s.met.ionset, 0);
}

TEST_F(StructureNewSnow, RainOnASaturatedTopStartsAPond) {
  auto& c = s.c;
  c.sso(3) = 1.0000001;
  s.met.ionset = 1;
  s.met.tprcp = 275.0;
  rain(3e-6, 1e-6);
  EXPECT_EQ(c.n, 4);
  // the rain's temperature is the old level's; the new-level temperature is
  // left to the heat solver and holds the cleared slot's 0 until then
  EXPECT_EQ(c.to(4), 275.0);
  EXPECT_EQ(c.t(4), 0.0);
  EXPECT_EQ(c.ss(4), 1.0);
  EXPECT_EQ(c.sso(4), 1.0);
  EXPECT_EQ(c.ssr(4), 0.0);
  EXPECT_EQ(c.por(4), 1.0);
  EXPECT_EQ(c.bw(4), 1000.0);
  EXPECT_EQ(c.d(4), 1e-12);
  EXPECT_EQ(c.mass(4), 0.0);
  EXPECT_EQ(c.ipond(4), 1);
  EXPECT_DOUBLE_EQ(c.u(5), -3e-3);
  EXPECT_DOUBLE_EQ(c.uo(5), -1e-3);
  EXPECT_EQ(c.bdm(4), 0.0);
  // water adds its own depth: a finite, positive thickness rate
  EXPECT_DOUBLE_EQ(c.dzdt(4), 3e-6);

  s.st.dt = 10.0;
  rain(3e-6, 3e-6);  // feeding the pond closes it at once
  EXPECT_EQ(c.n, 4);
  EXPECT_TRUE(std::isfinite(c.dzdt(4)));
  EXPECT_DOUBLE_EQ(c.dzdt(4), 3e-6);
  EXPECT_TRUE(s.st.newnode);
}

TEST_F(StructureNewSnow, RainOnAnUnsaturatedNodeIsNoPond) {
  s.c.sso(3) = 0.5;
  s.c.ss(3) = 0.5;
  s.met.ionset = 1;
  rain(3e-6, 0.0);
  EXPECT_EQ(s.c.ipond(4), 0);
}

TEST_F(StructureNewSnow, NodePastTheCapacityStops) {
  for (int i = 4; i <= 999; ++i) s.add_snow(268.0, 200.0, 0.01);
  ASSERT_EQ(s.c.n, 999);
  s.st.newnode = true;
  snow(2e-6);  // node 1000 still fits in the arrays
  ASSERT_EQ(s.c.n, 1000);
  s.st.newnode = true;
  try {
    snow(2e-6);
    FAIL() << "no stop";
  } catch (const RunStop& e) {
    EXPECT_STREQ(e.what(), "**Number of nodes has exceeded array size**");
  }
}

TEST_F(StructureNewSnow, SnowfallPeriodAddsExactlyItsPrecipitation) {
  // One hour of 2e-6 m/s at 100 kg/m^3 in 300 s steps: 2e-5 m/s of depth,
  // so a node fills in about 7 steps; 1000*2e-6*3600 = 7.2 kg/m^2 in all.
  auto& c = s.c;
  const double w0 = test::water(c, 1, c.n);
  s.met.ionset = 1;
  s.st.dt = 300.0;
  for (int step = 0; step < 12; ++step) {
    snow(2e-6);
    // mass update of the step, then promotion to the old level
    const int n = c.n;
    const double wmass = c.bwo(n) * c.dzo(n) - s.st.dt * c.dmdt(n);
    c.dz(n) = s.st.dt * c.dzdt(n) + c.dzo(n);
    c.bw(n) = wmass / c.dz(n);
    c.mass(n) = c.bw(n) * c.dz(n);
    c.bwo(n) = c.bw(n);
    c.dzo(n) = c.dz(n);
    c.dmdt(n) = 0.0;
    c.dzdt(n) = 0.0;
    s.met.ionset = 0;
  }
  EXPECT_NEAR(test::water(c, 1, c.n), w0 + 7.2, 1e-12);
  EXPECT_EQ(c.n, 5);  // started at onset, filled, and a second one started
  EXPECT_NEAR(c.bwo(4), 100.0, 1e-9);
  EXPECT_NEAR(c.bwo(5), 100.0, 1e-9);
}

}  // namespace
}  // namespace talvern
