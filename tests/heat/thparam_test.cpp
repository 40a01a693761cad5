#include "heat/thparam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "heat/dblcurve.h"
#include "heat/thrk.h"
#include "numerics/isa.h"
#include "structure/fliquid.h"
#include "tests/support/column.h"

using namespace talvern;

namespace {

// ------------------------------------------------------------------ THRK
struct ThrkCase {
  const char* name;
  double to, vice, vliq, por, fl;
  int itext;
  double expected;
};

TEST(HeatThrk, KerstenInterpolationTable) {
  const double kdry = 0.3, ksatu = 2.0, kspow = 1.5;
  const ThrkCase cases[] = {
      // Almost no pores: kdry whatever the water.
      {"por<0.1", 280.0, 0.0, 0.05, 0.05, 1.0, 2, kdry},
      // Fine, sr = 0.02/0.4 = 0.05: ke = log10(0.05)+1 = -0.30 -> 0 -> kdry.
      {"fine dry", 280.0, 0.0, 0.02, 0.4, 1.0, 2, kdry},
      // Coarse, sr = 0.75: ke = 0.7f*log10(0.75)+1 = 0.9125428858635758,
      // k = 2*ke + 0.3*(1-ke) = 1.851322905968079.
      {"coarse", 280.0, 0.0, 0.3, 0.4, 1.0, 1, 1.851322905968079},
      // Fine, sr = 0.75: ke = 0.875061263391700, k = 1.78760414776589.
      {"fine", 280.0, 0.0, 0.3, 0.4, 1.0, 2, 1.78760414776589},
      // Over-full pores: ke clamped to 1 -> ksatu.
      {"oversat", 280.0, 0.0, 0.45, 0.4, 1.0, 2, ksatu},
      // Exactly at the single-precision melting point counts as unfrozen.
      {"at melt", 273.1499938964844, 0.0, 0.3, 0.4, 1.0, 2, 1.78760414776589},
      // Frozen, sr = 0.35/0.4 = 0.875 unclamped;
      // ksat = 2.29^0.4 * 0.249^(0.1*0.4) * 1.5 = 1.9763935408279627,
      // k = 0.875*ksat + 0.125*0.3 = 1.7668443482244673.
      {"frozen", 260.0, 0.3, 0.05, 0.4, 0.1, 2, 1.7668443482244673},
  };
  for (const auto& k : cases)
    EXPECT_NEAR(thrk(k.to, k.vice, k.vliq, kspow, k.itext, kdry, ksatu, k.por, k.fl), k.expected,
                1e-12)
        << k.name;
}

// -------------------------------------------------------------- DBLCURVE
TEST(HeatDblcurve, SlopeOfTheLiquidCurve) {
  // Snow, td = 0.1, afree = 100, bw = 300: dlf = 1/(1+100) and
  // 2*td*afree^2*dlf^2*bw = 2*0.1*1e4*300/101^2 = 58.81776296441525.
  EXPECT_NEAR(dblcurve(0.1, 300.0, 0.0, 100.0, 0.0, 0.0, 1.0 / 101.0, 0), 58.81776296441525,
              1e-10);
  // No depression and no melt flag: flat.
  EXPECT_EQ(dblcurve(0.0, 300.0, 0.0, 100.0, 0.0, 0.0, 1.0, 0), 0.0);
  // afree*td beyond 1000 counts only with the melt flag.
  EXPECT_EQ(dblcurve(20.0, 300.0, 0.0, 100.0, 0.0, 0.0, 1e-3, 0), 0.0);
  EXPECT_NEAR(dblcurve(20.0, 300.0, 0.0, 100.0, 0.0, 0.0, 1e-3, 1), 2 * 20.0 * 0.01 * 300.0,
              1e-9);
}

TEST(HeatDblcurve, MatchesNumericalDerivativeOfSoilCurve) {
  // d(bl)/dT = -d(bl)/d(td) of the free + bound curve, by central difference;
  // 1.33333 instead of 4/3 differs by 2.5e-6 relative.
  PhysConst pc;
  LayerTypes lt;
  test::soil_type(lt, 1, pc, 0.2);
  const double bw = 300.0;
  auto bl = [&](double td) {
    const double x = lt.afree(1) * td;
    return fliquid(bw, td, lt.bwmin(1), lt.abnd43(1), std::cbrt(td), 1.0 / (1.0 + x * x));
  };
  for (double td : {0.05, 0.5, 3.0}) {
    const double h = 1e-6 * td;
    const double num = (bl(td - h) - bl(td + h)) / (2 * h);
    const double x = lt.afree(1) * td;
    const double s =
        dblcurve(td, bw, lt.bwmin(1), lt.afree(1), lt.abnd43(1), std::cbrt(td), 1.0 / (1 + x * x), 0);
    EXPECT_NEAR(s, num, 1e-5 * num) << "td=" << td;
  }
}

// --------------------------------------------------------------- THPARAM
class HeatThparam : public ::testing::Test {
 protected:
  void SetUp() override {
    test::soil_and_snow_types(lt, pc);
    lt.cvdry(1) = 0.0;  // a water-only "soil" for the thawed case
    lt.rhodry(1) = 0.0;
    st.dt = 60.0;
  }
  PhysConst pc;
  LayerTypes lt;
  Column c;
  StepCtl st;
};

TEST_F(HeatThparam, ThawedFrozenAndFaceTerms) {
  c.n = 3;
  c.nsoil = 2;
  test::set_node(c, lt, 1, 1, 280.0, 100.0, 0.2, 0.7);
  test::set_node(c, lt, 2, 1, 275.0, 100.0, 0.1, 0.5);
  test::set_node(c, lt, 3, 2, 263.15, 200.0, 0.05, 0.2);
  c.ct(1) = -1.0;  // node 1 is the boundary: left alone
  c.akn(1) = -2.0;
  c.vstor(3) = 1e-6;
  c.u(3) = -2e-5;
  thparam(c, lt, pc, st);

  EXPECT_EQ(c.ct(1), -1.0);
  EXPECT_EQ(c.akn(1), -2.0);
  // Thawed node 2: bt = bw = 100, no dry solids -> ct = cl.
  EXPECT_DOUBLE_EQ(c.ct(2), 4212.7);
  EXPECT_DOUBLE_EQ(c.cdt(2), 100.0 * 4212.7 * 0.1 / 60.0);  // 702.1166...
  EXPECT_DOUBLE_EQ(c.hflow(2), 4212.7 * 275.0);              // 1158492.5
  EXPECT_DOUBLE_EQ(c.hliq(2), c.hflow(2));
  EXPECT_EQ(c.dbldt(2), 0.0);
  EXPECT_EQ(c.tfac(2), 1.0);
  EXPECT_EQ(c.toff(2), 0.0);

  // Frozen snow node 3 at 263.15 K: ci = 7.8*263.15 - 13.3 = 2039.27, no flow.
  EXPECT_NEAR(c.ci(3), 2039.27, 1e-9);
  EXPECT_EQ(c.hliq(3), 0.0);
  EXPECT_EQ(c.hflow(3), 0.0);
  // td = 10, dlf = 1/(1+1e6): dbldt = 2*10*(100*dlf)^2*200.
  const double dlf = 1.0 / (1.0 + 1e6);
  const double dbl = 2 * 10.0 * (100 * dlf) * (100 * dlf) * 200.0;
  EXPECT_NEAR(c.dbldt(3), dbl, 1e-9 * dbl);
  const double ct = ((4212.7 * c.fl(3) + (1 - c.fl(3)) * 2039.27) * 200.0) / 200.0;
  EXPECT_NEAR(c.ct(3), ct, 1e-9);
  // Apparent capacity: vapour + fusion along the curve + sensible.
  EXPECT_NEAR(c.cdt(3), (2838000.0 * 1e-6 + 333500.0 * dbl + 200.0 * ct) * 0.05 / 60.0, 1e-9);

  // Face 2-3: half the series conductance 1/(0.1/0.5 + 0.05/0.2) = 1/0.45.
  EXPECT_NEAR(c.akn(3), 1.0 / 0.45, 1e-12);
  EXPECT_NEAR(c.akn(2), 1.0 / (0.2 / 0.7 + 0.1 / 0.5), 1e-12);
  // Half the advection of 2e-5 kg/m^2/s going down: cl/2*2e-5.
  EXPECT_NEAR(c.acv(3), 4212.7 / 2 * 2e-5, 1e-15);
}

TEST_F(HeatThparam, MeltZoneNodeSolvedForLiquid) {
  c.n = 2;
  c.nsoil = 1;
  test::set_node(c, lt, 1, 1, 280.0, 100.0, 0.2, 0.7);
  test::set_node(c, lt, 2, 2, 273.0, 300.0, 0.05, 0.2);
  c.melt(2) = 1;
  thparam(c, lt, pc, st);
  // td = 0.15: dlf = 1/(1+15^2) = 1/226, dbldt = 2*0.15*(100/226)^2*300.
  const double dbl = 2 * (273.15 - 273.0) * (100.0 / 226) * (100.0 / 226) * 300.0;
  EXPECT_NEAR(c.dbldt(2), dbl, 1e-9 * dbl);
  EXPECT_NEAR(c.tfac(2), 1.0 / dbl, 1e-9 / dbl);
  EXPECT_EQ(c.toff(2), 273.0);
  // The latent heat is left out of the capacity: it is in the unknown.
  EXPECT_NEAR(c.cdt(2), c.bt(2) * c.ct(2) * 0.05 / 60.0, 1e-9);
}

TEST_F(HeatThparam, MeltFlagWithDepressionRoundedToZeroStaysFinite) {
  // A snow node just below tthaw but within 1e-6 K of melting has td = 0 on
  // record; its slope must still be finite and positive.
  c.n = 2;
  c.nsoil = 1;
  test::set_node(c, lt, 1, 1, 280.0, 100.0, 0.2, 0.7);
  test::set_node(c, lt, 2, 2, 273.0, 300.0, 0.05, 0.2);
  c.to(2) = lt.tthaw(2);
  c.td(2) = 0.0;
  c.dlf(2) = 1.0;
  c.melt(2) = 1;
  thparam(c, lt, pc, st);
  EXPECT_GT(c.dbldt(2), 0.0);
  EXPECT_TRUE(std::isfinite(c.tfac(2)));
}

TEST_F(HeatThparam, EnthalpyOfFlowingWater) {
  // Snow at 272 K with water flowing: liquid cooled along ci from the melting
  // point, hflow removes the latent heat of the frozen share (1 - dlf).
  c.n = 3;
  c.nsoil = 2;
  test::soil_type(lt, 1, pc, 0.2);
  test::set_node(c, lt, 1, 1, 272.0, 300.0, 0.1, 1.0);
  test::set_node(c, lt, 3, 2, 272.0, 300.0, 0.05, 0.2);
  c.udiv(3) = 1e-6;
  for (double td : {0.5, 5.0}) {
    // Soil node 2 with flow: the enthalpy subtracts (cl - ci)/bw times the
    // integral from 0 to td of the liquid curve, checked by quadrature
    // (td below 1/abnd = 30 K, where 1 - s2 > 0).
    const double T = 273.15 - td;
    test::set_node(c, lt, 2, 1, T, 300.0, 0.1, 1.0);
    c.udiv(2) = 1e-6;
    thparam(c, lt, pc, st);
    const double ci = 7.8 * T - 13.3;
    const int N = 200000;
    double integral = 0.0;
    for (int j = 0; j < N; ++j) {
      const double s = (j + 0.5) * td / N;
      const double x = lt.afree(1) * s;
      integral += (300.0 - lt.bwmin(1)) / (1 + x * x) +
                  lt.bwmin(1) / (1 + lt.abnd43(1) * std::pow(s, 4.0 / 3.0));
    }
    integral *= td / N;
    const double h = (4212.7 - ci) * 273.15 + ci * T - (4212.7 - ci) / 300.0 * integral;
    EXPECT_NEAR(c.hliq(2), h, 1e-5 * std::abs(h)) << "td=" << td;
    EXPECT_DOUBLE_EQ(c.hflow(2), c.hliq(2) - (1 - c.dlf(2)) * 333500.0);
  }
  const double ci = 7.8 * 272.0 - 13.3;  // 2108.3
  EXPECT_NEAR(c.hliq(3), (4212.7 - ci) * 273.15 + ci * 272.0, 1e-8);
  EXPECT_NEAR(c.hflow(3), c.hliq(3) - (1 - 1.0 / (1 + 115.0 * 115.0)) * 333500.0, 1e-6);
}

TEST_F(HeatThparam, BoundWaterEnthalpyBeyondUnitS2UsesPlainArctangent) {
  // Soil water all bound (bw = bwmin = 100, so F = 0) at td = 64 K with
  // abnd = 1/8: abnd13 = 0.5, abnd23 = 0.25, td13 = 4.
  //   s2 = 0.25*16 = 4, B = 5, C = 0.5*1.4142136*4 = 2.8284272,
  //   D = 0.125*1.414213 = 0.176776625, E = 75,
  //   G = 2*atan(2.8284272/(1 - 4)) = -1.5119388474079833 (not 2*atan2, which
  //   would add 2*pi), ln((5 - C)/(5 + C)) = -1.2823099237275117,
  //   bracket = (-1.2823099237275117 - 1.5119388474079833)*75/0.176776625
  //           = -1185.499824058538.
  //   to = 209.15, ci = 7.8*209.15 - 13.3 = 1618.07,
  //   hliq = (4212.7 - ci)*273.15 + ci*to - (4212.7 - ci)/100*bracket
  //        = 1047142.525 + 30759.33408... = 1077901.8590849699.
  lt.abnd(1) = 0.125;
  lt.abnd13(1) = 0.5;
  lt.abnd23(1) = 0.25;
  lt.abnd43(1) = 0.0625;
  lt.bwmin(1) = 100.0;
  c.n = 2;
  c.nsoil = 2;
  test::set_node(c, lt, 1, 1, 280.0, 100.0, 0.2, 0.7);
  test::set_node(c, lt, 2, 1, 273.15 - 64.0, 100.0, 0.1, 0.5);
  c.td(2) = 64.0;
  c.td13(2) = 4.0;
  c.udiv(2) = 1e-6;
  thparam(c, lt, pc, st);
  EXPECT_NEAR(c.hliq(2), 1077901.8590849699, 1e-6);
}

// ------------------------------------------------- vector sweeps vs node code
// The vector sweeps must give every node, bit for bit, what the node's own
// code gives it: columns of soil under snow, every kind of node in every lane
// position, runs of every length from none to beyond two vectors, runs of
// layer types as short as one node.
struct NodeKind {
  const char* name;
  bool soil;
  double T, bw;  // temperature (K), bulk water (kg/m^3)
  int melt;
  double udiv;        // net outflow (kg/m^2/s)
  double dlf = -1.0;  // free-water liquid fraction; negative: from the curve
};

const NodeKind node_kinds[] = {
    {"cold dry snow", false, 263.15, 200.0, 0, 0.0},
    {"snow with flow", false, 272.9, 300.0, 0, 2e-6},
    {"melt zone, depression rounded to 0", false, 273.15, 350.0, 1, 1e-6, 1.0},
    {"melt zone below its top", false, 273.1, 350.0, 1, 0.0},
    {"melt flag, almost no water", false, 273.0, 0.5, 1, 0.0},
    {"very cold snow: flat curve", false, 250.0, 150.0, 0, 0.0},
    {"very cold snow with the melt flag", false, 250.0, 150.0, 1, 3e-7, 1e-3},
    {"thawed snow", false, 273.4, 400.0, 0, 1e-6},
    {"snow exactly at melting", false, 273.15, 300.0, 0, 0.0},
    {"thawed soil", true, 278.0, 300.0, 0, 0.0},
    {"frozen soil", true, 270.0, 250.0, 0, 0.0},
    {"frozen soil with flow", true, 272.0, 300.0, 0, 1e-6},
    {"frozen dry soil with flow", true, 268.0, 0.0, 0, 1e-6},
    {"soil in its melt zone", true, 273.14, 300.0, 1, 0.0},
    {"thawed soil with flow", true, 275.0, 200.0, 1, -1e-6},
};
constexpr int nkinds = sizeof(node_kinds) / sizeof(node_kinds[0]);

// Every node field thparam reads or writes.
NodeArr<double> Column::* const thparam_fields[] = {
    &Column::to,   &Column::td,   &Column::td13, &Column::dlf,   &Column::bw,   &Column::bt,
    &Column::fl,   &Column::dz,   &Column::u,    &Column::udiv,  &Column::vstor, &Column::thk,
    &Column::ci,   &Column::ct,   &Column::akn,  &Column::acv,   &Column::cdt,  &Column::hliq,
    &Column::hflow, &Column::dbldt, &Column::tfac, &Column::toff};

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Same bits, or NaN on both sides (its payload depends on which operand of a
// commutative operation carried it).
bool same(double a, double b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

class HeatThparamLanes : public ::testing::Test {
 protected:
  void SetUp() override {
    test::soil_and_snow_types(lt, pc);
    test::soil_type(lt, 3, pc, 0.05);
    lt.ln = 3;
    st.dt = 90.0;
  }
  void TearDown() override { use_kernel_isa(saved); }

  // Node i of the given kind; the fields no kind sets vary with i.
  void fill(Column& c, int i, int k, const NodeKind& kind) {
    test::set_node(c, lt, i, k, kind.T, kind.bw, 0.01 + 0.001 * (i % 7), 0.1 + 0.01 * (i % 5));
    c.melt(i) = kind.melt;
    c.udiv(i) = kind.udiv;
    c.u(i) = -1e-5 * (i % 3);
    c.vstor(i) = 1e-7 * (i % 4);
    c.ci(i) = -1.0 - i;  // what a thawed node must leave as it is
    if (kind.dlf >= 0.0) c.dlf(i) = kind.dlf;
  }

  Isa saved = kernel_isa();
  PhysConst pc;
  LayerTypes lt;
  StepCtl st;
};

TEST_F(HeatThparamLanes, EveryKindOfNodeAsTheNodeCodeGivesIt) {
  const Isa wide[] = {Isa::avx2, Isa::avx512};
  int compared = 0;
  for (Isa isa : wide) {
    if (!isa_available(isa)) continue;
    for (int soil_run = 1; soil_run <= 3; ++soil_run) {  // 3: one soil type; else runs of 1, 2
      for (int nsoil = 1; nsoil <= 18; ++nsoil) {
        for (int nsnow = 0; nsnow <= 17; ++nsnow) {
          Column c;
          c.n = nsoil + nsnow;
          c.nsoil = nsoil;
          const int shift = 5 * nsoil + nsnow + soil_run;
          for (int i = 1; i <= c.n; ++i) {
            const bool soil = i <= nsoil;
            const int type = !soil ? 2 : soil_run == 3 || (i / soil_run) % 2 == 0 ? 1 : 3;
            int j = (i + shift) % nkinds;
            while (node_kinds[j].soil != soil) j = (j + 1) % nkinds;
            fill(c, i, type, node_kinds[j]);
          }
          if ((shift % 11) == 0) {  // values no valid run has, which must pass through alike
            c.to(c.n) = std::numeric_limits<double>::quiet_NaN();
            c.u(c.n) = -std::numeric_limits<double>::infinity();
            c.thk(c.n - 1) = 0.0;
            c.dz(c.n - 1) = 0.0;
          }
          Column scalar = c;
          ASSERT_TRUE(use_kernel_isa(Isa::generic));
          thparam(scalar, lt, pc, st);
          ASSERT_TRUE(use_kernel_isa(isa));
          thparam(c, lt, pc, st);
          for (auto f : thparam_fields)
            for (int i = 1; i <= c.n + 1; ++i)
              ASSERT_TRUE(same((c.*f)(i), (scalar.*f)(i)))
                  << "isa " << static_cast<int>(isa) << " soil " << nsoil << " snow " << nsnow
                  << " runs " << soil_run << " node " << i << " field "
                  << (&f - thparam_fields) << ": " << (c.*f)(i) << " vs " << (scalar.*f)(i);
          ++compared;
        }
      }
    }
  }
  if (compared == 0) GTEST_SKIP() << "no vector instruction set on this processor";
}

}  // namespace
