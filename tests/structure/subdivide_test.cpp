// Splitting a thick top node, or the node below it.
#include <gtest/gtest.h>

#include <sstream>

#include "structure/subdivide.h"
#include "tests/structure/structure_fixture.h"
#include "textio/fixedwrite.h"
#include "textio/stop.h"

namespace talvern {
namespace {

using structure_test::SnowColumn;

class StructureSubdivide : public ::testing::Test {
 protected:
  SnowColumn s;
  std::ostringstream report;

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
    subdivide(s.c, s.lt, s.pc, report, s.pc.dzmaxt, s.pc.dzmax2, s.pc.asnow, s.pc.dznew);
  }
};

TEST_F(StructureSubdivide, ThickTopNodeSplitsTwoThirdsBelow) {
  build(0.02, 0.02);
  auto& c = s.c;
  const double dz0 = c.dzo(5), bb0 = c.bbo(5), sab0 = c.sabso(5), m0 = c.mass(5);
  const double w0 = structure_test::water(c, 1, 5);
  divide();
  EXPECT_EQ(report.str(), freeline({"Subdivided Top Node : ", 5}));
  EXPECT_EQ(c.n, 6);
  EXPECT_EQ(s.lt.nnode(2), 4);
  EXPECT_EQ(c.nsoil, 2);
  // 0.02 m -> 0.0133333 below, 0.0066667 above; nothing gained or lost
  EXPECT_NEAR(c.dzo(5), 0.02 * 2.0 / 3.0, 1e-9);
  EXPECT_NEAR(c.dzo(6), 0.02 / 3.0, 1e-9);
  EXPECT_EQ(c.dzo(5) + c.dzo(6), dz0);
  EXPECT_EQ(c.bbo(5) + c.bbo(6), bb0);
  EXPECT_EQ(c.sabso(5) + c.sabso(6), sab0);
  EXPECT_DOUBLE_EQ(c.mass(5) + c.mass(6), m0);
  EXPECT_DOUBLE_EQ(structure_test::water(c, 1, 6), w0);
  EXPECT_NEAR(c.mass(5), 2.0 * c.mass(6), 1e-6 * m0);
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
  EXPECT_EQ(report.str(), freeline({"Subdivided Node : ", 4}));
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
  EXPECT_EQ(c.dzo(4) + c.dzo(5), dz0);
  EXPECT_NEAR(c.dzo(4), 0.034 * 2.0 / 3.0, 1e-9);
  EXPECT_EQ(c.bbo(4) + c.bbo(5), bb0);
  EXPECT_DOUBLE_EQ(c.mass(4) + c.mass(5), m0);
  EXPECT_EQ(c.bdm(5), 104.0);
  EXPECT_EQ(c.melt(4), 0);
  EXPECT_EQ(c.melt(5), 0);
}

TEST_F(StructureSubdivide, ThinEnoughNodesAreLeftAlone) {
  build(0.030, 0.015);  // 0.030 <= 0.0333333 and <= 0.9*0.04
  divide();
  EXPECT_EQ(s.c.n, 5);
  EXPECT_EQ(report.str(), "");
  EXPECT_EQ(s.c.dzo(4), 0.030);
}

TEST_F(StructureSubdivide, SaturatedNodeKeepsItsMassWhenSplit) {
  build(0.02, 0.02);
  auto& c = s.c;
  // a saturated top node settles its thickness from its mass: each half
  // must receive its own share of the mass, not the whole
  c.ss(5) = c.sso(5) = 1.0;
  const double m0 = c.mass(5), dz0 = c.dzo(5);
  const double w0 = structure_test::water(c, 1, 5);
  divide();
  EXPECT_DOUBLE_EQ(c.mass(5) + c.mass(6), m0);
  EXPECT_DOUBLE_EQ(structure_test::water(c, 1, 6), w0);
  // pores full: bw = 917(1 - por) + 1000 por, dz = mass/bw
  const double bw = c.bwo(5);
  EXPECT_DOUBLE_EQ(c.dzo(5) + c.dzo(6), m0 / bw);
  EXPECT_LT(c.dzo(5) + c.dzo(6), dz0);
}

TEST(StructureSubdivideSoil, BareSoilTopNodeSplitsAsSoil) {
  SnowColumn s;
  s.add_soil(270.0, 300.0, 0.1);
  s.add_soil(275.0, 300.0, 0.05);
  s.c.nosnow = 1;
  std::ostringstream report;
  const double m0 = s.c.mass(2);
  subdivide(s.c, s.lt, s.pc, report, s.pc.dzmaxt, s.pc.dzmax2, s.pc.asnow, s.pc.dznew);
  EXPECT_EQ(s.c.n, 3);
  EXPECT_EQ(s.c.nsoil, 3);
  EXPECT_EQ(s.lt.nnode(1), 3);
  EXPECT_EQ(s.c.layername(3), "   Clay   ");
  EXPECT_DOUBLE_EQ(s.c.mass(2) + s.c.mass(3), m0);
  EXPECT_DOUBLE_EQ(s.c.bt(3), 1600.0);  // bw 300 + rhodry 1300
}

TEST(StructureSubdivideFull, SecondNodeOfAFullColumnStops) {
  SnowColumn s;
  s.add_soil(270.0, 300.0, 0.1);
  for (int i = 2; i <= 199; ++i) s.add_snow(268.0, 200.0, i == 198 ? 0.05 : 0.01);
  ASSERT_EQ(s.c.n, 199);
  std::ostringstream report;
  try {
    subdivide(s.c, s.lt, s.pc, report, s.pc.dzmaxt, s.pc.dzmax2, s.pc.asnow, s.pc.dznew);
    FAIL() << "no stop";
  } catch (const RunStop& e) {
    EXPECT_STREQ(e.what(), "Increase nodal array size nd in \"const\"");
  }
  EXPECT_EQ(s.c.n, 199);
}

}  // namespace
}  // namespace talvern
