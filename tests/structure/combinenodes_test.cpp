// Root finder, node merging and the removal of thin or melted snow nodes.
#include <gtest/gtest.h>

#include <cmath>

#include "structure/combinenodes.h"
#include "structure/combo.h"
#include "structure/density.h"
#include "structure/polythirdorder.h"
#include "structure/rtsafe.h"
#include "tests/support/column.h"
#include "tests/support/event_text.h"
#include "textio/stop.h"

namespace talvern {
namespace {

using test::SnowColumn;

// (x-1)(x-2)(x-3) = x^3 - 6x^2 + 11x - 6
TEST(StructureRootFinder, CubicValueAndSlope) {
  double f = 0, df = 0;
  polythirdorder(1.0, 2.0, 3.0, 2.0, f, df);  // 8 + 4 + 4 + 3; 12 + 4 + 2
  EXPECT_EQ(f, 19.0);
  EXPECT_EQ(df, 18.0);
}

// Evaluated term by term as written, x^3 + c1 x^2 + c2 x + c3 (not nested):
// at x = 2.9 with c1 = -3, c2 = 1e-4, c3 = -0.16 the value is
// 24.389 - 25.23 + 0.00029 - 0.16 = -1.00071 and the slope
// 25.23 - 17.4 + 0.0001 = 7.8301; the doubles below are those of the
// term-by-term sums (the nested form ends one or two bits away).
TEST(StructureRootFinder, CubicIsSummedTermByTerm) {
  double f = 0, df = 0;
  polythirdorder(-3.0, 0.0001, -0.16, 2.9, f, df);
  EXPECT_EQ(f, -1.000710000000001);
  EXPECT_EQ(df, 7.830100000000002);
}

TEST(StructureRootFinder, FindsTheBracketedRoot) {
  struct Case { double x1, x2, root; };
  const Case cases[] = {
      {1.5, 2.5, 2.0}, {2.5, 1.5, 2.0}, {2.5, 3.7, 3.0}, {0.2, 1.9, 1.0}, {2.0, 2.0, 2.0},
  };
  for (const Case& k : cases) {
    EXPECT_NEAR(rtsafe(polythirdorder, k.x1, k.x2, 1e-7, -6.0, 11.0, -6.0), k.root, 1e-5)
        << k.x1 << ".." << k.x2;
  }
  // Zero width: the end itself, whatever the function.
  EXPECT_EQ(rtsafe(polythirdorder, 0.7, 0.7, 1e-7, -6.0, 11.0, -6.0), 0.7);
}

TEST(StructureRootFinder, StopsAfterOneHundredIterations) {
  // x^3 + 1 has no root in [0, 1e30]: every step, Newton or bisection,
  // shrinks the estimate by at most a half towards 0, so more than 115 steps
  // are needed before one is below 1e-5.
  try {
    rtsafe(polythirdorder, 1e30, 0.0, 1e-7, 0.0, 0.0, 1.0);
    FAIL() << "no stop";
  } catch (const RunStop& e) {
    EXPECT_STREQ(e.what(), "** _rtsafe exceeding maximum iterations. execution halted**");
  }
}

// Column: soil 1..2, snow 3..6 (type 2). Every node carries recognisable
// values in fields that only move when nodes shift.
class StructureCombine : public ::testing::Test {
 protected:
  SnowColumn s;
  Events events;
  RunConfig cfg;  // ssrsnow 0.04
  RunStats rs;
  double& uflow = rs.uflow;  // water across the base of the snow (kg/m^2)

  void build(double dz3, double dz4, double dz5, double dz6) {
    s.add_soil(270.0, 300.0, 0.1);
    s.add_soil(271.0, 300.0, 0.1);
    const double dzs[] = {dz3, dz4, dz5, dz6};
    for (int k = 0; k < 4; ++k) s.add_snow(268.0 + k, 200.0 + 10 * k, dzs[k]);
    for (int i = 1; i <= s.c.n + 1; ++i) {
      s.c.bdm(i) = 100.0 + i;
      s.c.compr(i) = -1e-6 * i;
      s.c.uo(i) = -1e-5 * i;
      s.c.ithino(i) = i;
    }
  }
  void combine() {
    combinenodes(s.c, s.lt, s.pc, cfg, s.met, s.st, rs, events);
  }
};

TEST_F(StructureCombine, ThinNodeMergesWithItsThinnerSnowNeighbour) {
  struct Case { double below, above; int lo; const char* line; };
  const Case cases[] = {
      {0.03, 0.02, 4, " Nodes    5 AND   4 combined into   4\n"},  // above is thinner
      {0.02, 0.02, 3, " Nodes    4 AND   3 combined into   3\n"},  // tie: below
      {0.02, 0.03, 3, " Nodes    4 AND   3 combined into   3\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    s = SnowColumn();
    events.clear();
    build(k.below, 0.001, k.above, 0.01);
    const int hi = k.lo + 1;
    const double mlo = s.c.mass(k.lo), mhi = s.c.mass(hi);
    combine();
    EXPECT_EQ(test::report_text(events), k.line);
    EXPECT_EQ(s.c.n, 5);
    EXPECT_EQ(s.c.nold, 6);
    EXPECT_EQ(s.lt.nnode(2), 3);
    EXPECT_EQ(s.st.dt, 1.0);
    EXPECT_EQ(s.c.ithin(k.lo), 1);
    EXPECT_NEAR(s.c.mass(k.lo), mlo + mhi, 1e-14);
  }
}

TEST_F(StructureCombine, LowestSnowNodeNeverMergesIntoSoil) {
  build(0.001, 0.002, 0.03, 0.01);  // node 3 thin; node 4 is not thin
  combine();
  EXPECT_EQ(test::report_text(events), " Nodes    4 AND   3 combined into   3\n");
}

TEST_F(StructureCombine, ThinTopNodeStaysWhileSnowFallsOrWhileAPond) {
  build(0.02, 0.02, 0.02, 0.001);
  s.met.snowrate = 1e-6;
  combine();
  EXPECT_EQ(s.c.n, 6);
  EXPECT_EQ(test::report_text(events), "");
  EXPECT_EQ(s.st.dt, 60.0);

  s.met.snowrate = 0.0;
  s.c.ipond(6) = 1;
  combine();
  EXPECT_EQ(s.c.n, 6);

  s.c.ipond(6) = 0;
  combine();
  EXPECT_EQ(s.c.n, 5);
  EXPECT_EQ(test::report_text(events), " Nodes    6 AND   5 combined into   5\n");
}

TEST_F(StructureCombine, MergeKeepsWaterAndEnthalpy) {
  // Equal masses (100 kg/m^3 x 0.001 m) 5 K and 1 K below the melting
  // point; both are too thin, and the lowest snow node merges upward.
  build(0.01, 0.001, 0.03, 0.01);
  auto& c = s.c;
  c.to(3) = tfreeze - 5.0;
  c.to(4) = tfreeze - 1.0;
  c.bwo(3) = 100.0;
  c.dzo(3) = 0.001;
  c.bwo(4) = 100.0;
  c.dzo(4) = 0.001;
  c.dzo(5) = 0.5;  // node 4 merges downward
  for (int i = 3; i <= 4; ++i) {
    density_old(c, s.lt, i);
    s.sync(i);
  }
  const double ci = c.ci(3);  // 7.8*268.15 - 13.3 = 2078.27, used for both
  const double w0 = test::water(c, 1, c.n);
  const double h0 = test::enthalpy(c, 3, 4, ci, 100.0, s.pc.lf);
  const double mc = c.mass(3) + c.mass(4);

  combine();
  ASSERT_EQ(test::report_text(events), " Nodes    4 AND   3 combined into   3\n");
  EXPECT_NEAR(test::water(c, 1, c.n), w0, 1e-13 * w0);
  EXPECT_NEAR(c.mass(3), mc, 1e-15);
  EXPECT_NEAR(c.bwo(3) * c.dzo(3), mc, 1e-15);

  // h = -3*2078.27 + 333500*(4e-6 + 1e-4)/2 = -6217.47 J/kg; the root of
  // -ci*td + lf/(1 + 1e4 td^2) = h is td = 2.99345, a little below the mean
  // 3 K: the liquid of the warmer node has frozen and released its heat.
  const double td = tfreeze - c.to(3);
  EXPECT_NEAR(td, 2.993447, 1e-5);
  EXPECT_NEAR(c.fl(3), 1.116e-5, 2e-8);
  // Enthalpy to the root finder's accuracy of about 1e-5 K.
  const double h1 = mc * (-ci * td + s.pc.lf / (1.0 + 1e4 * td * td));
  EXPECT_NEAR(h1, h0, mc * ci * 2e-5);
  // The grain diameter is mass weighted: both 2e-4.
  EXPECT_DOUBLE_EQ(c.do_(3), 2e-4);
}

// COMBO's sums in their written order. Nodes 3 (0.003 m, 0.9 kg/m^2,
// 269.0 K, 3e-4 m grains) and 4 (0.001 m, 0.13 kg/m^2, 272.3 K, 2e-4 m),
// bwo 300 and 130, ci 2100 J/kg-K:
//   do = (3e-4*0.9 + 2e-4*0.13)/1.03 = 2.8737864e-4 m
//   td1 = 4.1499939, td2 = 0.8499939; tm = -(td1*0.9 + td2*0.13)/1.03 = -3.7334890
//   wl = 0.003*300/(1 + 415^2) + 0.001*130/(1 + 85^2) = 2.32166e-5 kg/m^2
//   h = -3.7334890*2100 + 2.32166e-5*333500/1.03 = -7832.8098 J/kg
//   root of -2100 td + 333500/(1 + 1e4 td^2) = h: td = 3.7310502 K, to = 269.41894 K
// Exact doubles of these sums (weights m/mc formed first, or nested cubic
// terms, give other last bits): to 269.4189436712613, fl 7.18347673644236e-06,
// do 0.00028737864077669903; bwo = 1.03/0.004 = 257.5.
TEST_F(StructureCombine, ComboSumsInTheirWrittenOrder) {
  build(0.01, 0.01, 0.03, 0.01);
  auto& c = s.c;
  c.dzo(3) = 0.003;
  c.dzo(4) = 0.001;
  c.mass(3) = 0.9;
  c.mass(4) = 0.13;
  c.to(3) = 269.0;
  c.to(4) = 272.3;
  c.bwo(3) = 300.0;
  c.bwo(4) = 130.0;
  c.do_(3) = 3e-4;
  c.do_(4) = 2e-4;
  c.ci(3) = 2100.0;
  combo(c, s.pc, 3, 4);
  EXPECT_EQ(c.to(3), 269.4189436712613);
  EXPECT_EQ(c.fl(3), 7.18347673644236e-06);
  EXPECT_EQ(c.do_(3), 0.00028737864077669903);
  EXPECT_EQ(c.mass(3), 1.03);
  EXPECT_EQ(c.dzo(3), 0.004);
  EXPECT_EQ(c.bwo(3), 257.5);
}

// A merge handed a value that is not a number stops with the root finder's
// line and a second one naming the nodes and the quantity.
TEST_F(StructureCombine, MergeOfANodeThatIsNotANumberSaysWhichAndWhat) {
  struct Case { double t4, m4; const char* second; };
  const Case cases[] = {
      {NAN, 0.13, "Merging nodes 3 and 4: node 4 has a temperature that is not a number"},
      {272.3, NAN, "Merging nodes 3 and 4: node 4 has a mass that is not a number"},
  };
  for (const Case& k : cases) {
    s = SnowColumn();
    build(0.01, 0.01, 0.03, 0.01);
    s.c.to(4) = k.t4;
    s.c.mass(4) = k.m4;
    try {
      combo(s.c, s.pc, 3, 4);
      ADD_FAILURE() << "no stop: " << k.second;
    } catch (const RunStop& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("** _rtsafe exceeding maximum iterations. execution halted**\n") +
                    k.second);
    }
  }
}

TEST_F(StructureCombine, NodesAboveMoveDownAndTheTopSlotIsCleared) {
  build(0.02, 0.001, 0.03, 0.01);
  auto& c = s.c;
  c.bbo(3) = 2.0;
  c.bbo(4) = 0.5;
  c.sabso(3) = 1.0;
  c.sabso(4) = 3.0;
  const double to5 = c.to(5), to6 = c.to(6), top_flux = c.uo(7);
  combine();  // 4 into 3
  EXPECT_EQ(c.n, 5);
  EXPECT_EQ(c.bbo(3), 2.5);
  EXPECT_EQ(c.sabso(3), 4.0);
  // old node 5 is now 4, old 6 is now 5; face fluxes move with them
  EXPECT_EQ(c.to(4), to5);
  EXPECT_EQ(c.to(5), to6);
  EXPECT_EQ(c.bdm(4), 105.0);
  EXPECT_EQ(c.bdm(5), 106.0);
  EXPECT_EQ(c.compr(5), -6e-6);
  EXPECT_EQ(c.uo(4), -5e-5);
  EXPECT_EQ(c.ithino(5), 6);
  EXPECT_EQ(c.layername(5), "   Snow   ");
  EXPECT_EQ(c.ltype(5), 2);
  // the top-face flux sits at the new n + 1; the vacated slot is zero
  EXPECT_EQ(c.uo(6), top_flux);
  EXPECT_EQ(c.uo(7), 0.0);
  EXPECT_EQ(c.u(7), 0.0);
  EXPECT_EQ(c.to(6), 0.0);
  EXPECT_EQ(c.dzo(6), 0.0);
  EXPECT_EQ(c.mass(6), 0.0);
  EXPECT_EQ(c.bdm(6), 0.0);
  EXPECT_EQ(c.ltype(6), 0);
  EXPECT_EQ(c.ithino(6), 0);
  EXPECT_EQ(c.layername(6), "");
  // the merged node's new level equals its old level
  EXPECT_EQ(c.t(3), c.to(3));
  EXPECT_EQ(c.dz(3), c.dzo(3));
  EXPECT_EQ(c.bw(3), c.bwo(3));
}

TEST_F(StructureCombine, MeltedNodeIsMergedEvenWhenThick) {
  build(0.02, 0.03, 0.03, 0.01);
  auto& c = s.c;
  // node 4 melted away in the density update: all its water in 1e-12 m
  const double m4 = c.mass(4);
  c.to(4) = 273.15;
  c.dzo(4) = 1e-12;
  c.bwo(4) = m4 / 1e-12;
  c.fl(4) = 1.0;
  c.idel(4) = 1;
  const double w0 = test::water(c, 1, c.n);
  combine();
  EXPECT_EQ(test::report_text(events), " Node    4 is totally melted and combined into node   3\n");
  EXPECT_EQ(c.n, 5);
  EXPECT_NEAR(test::water(c, 1, c.n), w0, 1e-13 * w0);
  // the melt water warmed the node below
  EXPECT_GT(c.to(3), 268.0);
}

TEST_F(StructureCombine, MeltWaterDenserThanWaterWidensTheNodeInsteadOfVanishing) {
  build(0.02, 0.001, 0.03, 0.01);
  auto& c = s.c;
  // node 3 thin and dense (0.001 m of 900 kg/m^3); node 4 melted, 0.5 kg/m^2
  c.bwo(3) = 900.0;
  c.dzo(3) = 0.001;
  density_old(c, s.lt, 3);
  c.to(4) = 273.15;
  c.mass(4) = 0.5;
  c.dzo(4) = 1e-12;
  c.bwo(4) = 0.5e12;
  c.fl(4) = 1.0;
  c.idel(4) = 1;
  const double w0 = test::water(c, 1, c.n);
  combine();
  // (0.9 + 0.5)/0.001 = 1400 kg/m^3 would exceed water: 1000 over 0.0014 m
  EXPECT_NEAR(c.bwo(3), 1000.0, 1e-9);
  EXPECT_NEAR(c.dzo(3), 0.0014, 1e-15);
  EXPECT_NEAR(test::water(c, 1, c.n), w0, 1e-13 * w0);
}

TEST_F(StructureCombine, NodeFoldedBelowZeroThicknessKeepsItsWaterWhenMerged) {
  // Node 4 was folded by a compaction rate below -1/dt to -95 m: it holds
  // 0.5 kg/m^2 as mass = bw*dz with a negative bw. The pair has no thickness
  // (0.02 - 95 < 0), yet its water must not get a zero density: the merged
  // node holds it at 1000 kg/m^3.
  build(0.02, 0.001, 0.03, 0.01);
  auto& c = s.c;
  c.to(4) = 273.15;
  c.dzo(4) = -95.0;
  c.bwo(4) = 0.5 / -95.0;
  c.mass(4) = 0.5;
  c.fl(4) = 1.0;
  c.idel(4) = 1;
  const double w0 = test::water(c, 1, c.n);
  const double m3 = c.mass(3);
  combine();
  EXPECT_NEAR(c.bwo(3), 1000.0, 1e-9);
  EXPECT_NEAR(c.dzo(3), (m3 + 0.5) / 1000.0, 1e-15);
  EXPECT_NEAR(test::water(c, 1, c.n), w0, 1e-13 * w0);
}

TEST_F(StructureCombine, LastSnowNodeGoneLeavesBareSoil) {
  s.add_soil(270.0, 300.0, 0.1);
  s.add_soil(271.0, 300.0, 0.1);
  s.add_snow(272.0, 100.0, 0.001);  // 0.1 kg/m^2 < 0.16
  s.c.uo(4) = -3e-5;
  uflow = -0.25;
  combine();
  EXPECT_EQ(test::report_text(events), " All snow is gone\n");
  EXPECT_NEAR(uflow, -0.35, 1e-15);  // its 0.1 kg/m^2 drain at the base of the snow
  EXPECT_EQ(s.c.n, 2);
  EXPECT_EQ(s.c.nosnow, 1);
  EXPECT_EQ(s.met.ionset, 1);
  EXPECT_EQ(s.lt.nnode(2), 0);
  EXPECT_EQ(s.st.dt, 1.0);
  EXPECT_EQ(s.c.uo(3), -3e-5);
  EXPECT_EQ(s.c.uo(4), 0.0);
  EXPECT_EQ(s.c.mass(3), 0.0);
  EXPECT_EQ(s.c.to(3), 0.0);
  EXPECT_EQ(s.c.ltype(3), 0);
}

TEST_F(StructureCombine, ColumnWithoutSoilMergesNodeOneUpward) {
  s.add_snow(268.0, 200.0, 0.001);
  s.add_snow(269.0, 200.0, 0.02);
  s.add_snow(270.0, 200.0, 0.02);
  combine();
  EXPECT_EQ(test::report_text(events), " Nodes    2 AND   1 combined into   1\n");
  EXPECT_EQ(s.c.n, 2);
}

TEST_F(StructureCombine, NothingThinNothingDone) {
  build(0.02, 0.02, 0.02, 0.01);
  combine();
  EXPECT_EQ(s.c.n, 6);
  EXPECT_EQ(test::report_text(events), "");
  EXPECT_EQ(s.st.dt, 60.0);
}

}  // namespace
}  // namespace talvern
