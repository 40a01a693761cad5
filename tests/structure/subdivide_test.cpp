// Splitting a thick top node, or the node below it.
#include <gtest/gtest.h>


#include "structure/subdivide.h"
#include "tests/support/column.h"
#include "tests/support/event_text.h"
#include "textio/fixedwrite.h"
#include "textio/stop.h"

namespace talvern {
namespace {

using test::SnowColumn;

class StructureSubdivide : public ::testing::Test {
 protected:
  SnowColumn s;
  Events events;

  // soil 1..2, snow 3..5 with the given thicknesses of nodes 4 and 5
  void build(double dz4, double dz5) {
    s.add_soil(270.0, 300.0, 0.1);
    s.add_soil(271.0, 300.0, 0.1);
    s.add_snow(268.0, 200.0, 0.03);
    s.add_snow(269.0, 150.0, dz4, 3e-4);
    s.add_snow(270.0, 120.0, dz5, 4e-4);
    for (int i = 1; i <= s.c.n; ++i) {
      s.c.bbo(i) = 1.5 * i;
      s.c.sabso(i) = 0.25 * i;
      s.c.bdm(i) = 100.0 + i;
      s.c.vdiv(i) = 1e-8;
      s.c.melt(i) = i % 2;
      s.c.fl(i) = 0.0;
      s.c.flo(i) = 0.5;  // stale value that the split must refresh
      s.c.uo(i) = -1e-5 * i;
    }
    s.c.uo(6) = -7e-5;  // rain across the surface
    s.c.u(6) = -8e-5;
  }
  void divide() {
    subdivide(s.c, s.lt, s.pc, events);
  }
};

TEST_F(StructureSubdivide, ThickTopNodeSplitsTwoThirdsBelow) {
  build(0.02, 0.02);
  auto& c = s.c;
  const double sab0 = c.sabso(5);
  divide();
  EXPECT_EQ(test::report_text(events), freeline({"Subdivided Top Node : ", 5}));
  EXPECT_EQ(c.n, 6);
  EXPECT_EQ(s.lt.nnode(2), 4);
  EXPECT_EQ(c.nsoil, 2);
  // 0.02 m with the single-precision factors 2/3 = 0.6666666865348816 and
  // 1/3 = 0.3333333432674408: 0.013333333730697632 below, 0.006666666865348816
  // above; bbo 7.5 -> 5.000000149011612 and 2.500000074505806
  EXPECT_EQ(c.dzo(5), 0.6666666865348816 * 0.02);
  EXPECT_EQ(c.dzo(6), 0.3333333432674408 * 0.02);
  EXPECT_EQ(c.bbo(5), 0.6666666865348816 * 7.5);
  EXPECT_EQ(c.bbo(6), 0.3333333432674408 * 7.5);
  // mass = bt*dzo with bt = 120: 1.6000000476837157 and 0.8000000238418579
  EXPECT_DOUBLE_EQ(c.mass(5), 1.6000000476837157);
  EXPECT_DOUBLE_EQ(c.mass(6), 0.8000000238418579);
  // the absorbed solar radiation is copied, not divided (1.25 in both)
  EXPECT_EQ(c.sabso(5), sab0);
  EXPECT_EQ(c.sabso(6), sab0);
  // the intensive state is the same in both halves
  for (int m = 5; m <= 6; ++m) {
    EXPECT_EQ(c.to(m), 270.0);
    EXPECT_DOUBLE_EQ(c.bwo(m), 120.0);
    EXPECT_EQ(c.do_(m), 4e-4);
    EXPECT_EQ(c.bdm(m), 105.0);
    EXPECT_EQ(c.melt(m), 1);
    EXPECT_EQ(c.flo(m), c.fl(m));
    EXPECT_EQ(c.layername(m), "   Snow   ");
    EXPECT_EQ(c.dz(m), c.dzo(m));
  }
  EXPECT_EQ(c.vdiv(5), 0.0);
  // the surface fluxes stay at the surface
  EXPECT_EQ(c.uo(7), -7e-5);
  EXPECT_EQ(c.u(7), -8e-5);
}

TEST_F(StructureSubdivide, ThickSecondNodeSplitsAndTheTopMovesUp) {
  build(0.034, 0.015);
  auto& c = s.c;
  const double top_to = c.to(5), top_dz = c.dzo(5), top_mass = c.mass(5);
  const double dz0 = c.dzo(4), m0 = c.mass(4), bb0 = c.bbo(4);
  divide();
  EXPECT_EQ(test::report_text(events), freeline({"Subdivided Node : ", 4}));
  EXPECT_EQ(c.n, 6);
  // the former top node is node 6, with its surface fluxes at 7
  EXPECT_EQ(c.to(6), top_to);
  EXPECT_EQ(c.dzo(6), top_dz);
  EXPECT_EQ(c.mass(6), top_mass);
  EXPECT_EQ(c.bdm(6), 105.0);
  EXPECT_EQ(c.uo(7), -7e-5);
  EXPECT_EQ(c.u(7), -8e-5);
  EXPECT_EQ(c.uo(6), -5e-5);  // the face below it moved with it
  EXPECT_EQ(c.layername(6), "   Snow   ");
  // node 4 split into 4 and 5
  EXPECT_EQ(c.dzo(4), 0.6666666865348816 * dz0);
  EXPECT_EQ(c.dzo(5), 0.3333333432674408 * dz0);
  EXPECT_EQ(c.bbo(4), 0.6666666865348816 * bb0);
  EXPECT_EQ(c.bbo(5), 0.3333333432674408 * bb0);
  // the halves hold 2/3 and 1/3 of the mass, 3e-8 more in all
  EXPECT_NEAR(c.mass(4) + c.mass(5), m0 * 1.0000000298023224, 1e-14);
  EXPECT_EQ(c.bdm(5), 104.0);
  EXPECT_EQ(c.melt(4), 0);
  EXPECT_EQ(c.melt(5), 0);
}

TEST_F(StructureSubdivide, ThinEnoughNodesAreLeftAlone) {
  build(0.030, 0.015);  // 0.030 <= 0.0333333 and <= 0.9*0.04
  divide();
  EXPECT_EQ(s.c.n, 5);
  EXPECT_EQ(test::report_text(events), "");
  EXPECT_EQ(s.c.dzo(4), 0.030);
}

TEST_F(StructureSubdivide, SaturatedNodeKeepsItsMassWhenSplit) {
  build(0.02, 0.02);
  auto& c = s.c;
  // a saturated top node settles its thickness from its mass: each half
  // must receive its own share of the mass, not the whole
  c.ss(5) = c.sso(5) = 1.0;
  const double m0 = c.mass(5), dz0 = c.dzo(5);
  divide();
  EXPECT_EQ(c.mass(5), 0.6666666865348816 * m0);
  EXPECT_EQ(c.mass(6), 0.3333333432674408 * m0);
  // pores full: bw = 917(1 - por) + 1000 por, dz = mass/bw
  const double bw = c.bwo(5);
  EXPECT_DOUBLE_EQ(c.dzo(5), c.mass(5) / bw);
  EXPECT_DOUBLE_EQ(c.dzo(6), c.mass(6) / bw);
  EXPECT_LT(c.dzo(5) + c.dzo(6), dz0);
}

TEST(StructureSubdivideSoil, BareSoilTopNodeSplitsAsSoil) {
  SnowColumn s;
  s.add_soil(270.0, 300.0, 0.1);
  s.add_soil(275.0, 300.0, 0.05);
  s.c.nosnow = 1;
  Events events;
  subdivide(s.c, s.lt, s.pc, events);
  EXPECT_EQ(s.c.n, 3);
  EXPECT_EQ(s.c.nsoil, 3);
  EXPECT_EQ(s.lt.nnode(1), 3);
  EXPECT_EQ(s.c.layername(3), "   Clay   ");
  // 1600 kg/m^3 x 0.05 m x 1/3 (0.3333333432674408) = 26.666667461395267 kg/m^2
  EXPECT_DOUBLE_EQ(s.c.mass(3), 26.666667461395267);
  EXPECT_DOUBLE_EQ(s.c.bt(3), 1600.0);  // bw 300 + rhodry 1300
}

TEST(StructureSubdivideFull, SecondNodeOfAFullColumnStops) {
  // A column of 998 nodes may still split its second node (999 nodes, the
  // most the run allows); one of 999 would pass that and stops.
  for (int top : {998, 999}) {
    SCOPED_TRACE(top);
    SnowColumn s;
    s.add_soil(270.0, 300.0, 0.1);
    for (int i = 2; i <= top; ++i) s.add_snow(268.0, 200.0, i == top - 1 ? 0.05 : 0.01);
    ASSERT_EQ(s.c.n, top);
    Events events;
    if (top == 998) {
      subdivide(s.c, s.lt, s.pc, events);
      EXPECT_EQ(s.c.n, 999);
      continue;
    }
    try {
      subdivide(s.c, s.lt, s.pc, events);
      FAIL() << "no stop";
    } catch (const RunStop& e) {
      EXPECT_STREQ(e.what(), "Increase nodal array size nd in \"const\"");
    }
    EXPECT_EQ(s.c.n, 999);
  }
}

}  // namespace
}  // namespace talvern
