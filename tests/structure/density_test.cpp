// Densities, saturation and the small state functions of a node.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "structure/density.h"
#include "textio/stop.h"

namespace talvern {
namespace {

// One node's DENSITY arguments, with sentinels in the outputs that some
// paths must leave alone.
struct Node {
  double t = 0, bw = 0, td = -1, td13 = -1, fl = -1, bl = 0, bi = -1, bt = -1, mass = 0;
  double bwmin = 0, abnd43 = 0, rhodry = 0, afree = 100;
  int melt = 0;
  double dz = 0, dlf = -1, ss = 0, ssr = 0.04, por = -1, vsolid = 0;
  int lcode = 1, idel = 0;
  double epor = -1;
  int ipond = 0;
  double vice = -1, vliq = -1;

  // Runs DENSITY on the new level of node 1 of a column holding this node,
  // and takes its fields back; idel is set when the node melted away.
  void run() {
    auto c = std::make_unique<Column>();
    c->n = 1;
    c->t(1) = t; c->bw(1) = bw; c->td(1) = td; c->td13(1) = td13; c->fl(1) = fl;
    c->bl(1) = bl; c->bi(1) = bi; c->bt(1) = bt; c->mass(1) = mass; c->dz(1) = dz;
    c->dlf(1) = dlf; c->ss(1) = ss; c->por(1) = por; c->epor(1) = epor; c->ipond(1) = ipond;
    c->vice(1) = vice; c->vliq(1) = vliq;
    const DensityMaterial mat{bwmin, abnd43, rhodry, afree, ssr, vsolid, lcode};
    if (density(*c, 1, Level::new_level, mat, melt)) idel = 1;
    t = c->t(1); bw = c->bw(1); td = c->td(1); td13 = c->td13(1); fl = c->fl(1);
    bl = c->bl(1); bi = c->bi(1); bt = c->bt(1); mass = c->mass(1); dz = c->dz(1);
    dlf = c->dlf(1); ss = c->ss(1); por = c->por(1); epor = c->epor(1);
    vice = c->vice(1); vliq = c->vliq(1);
  }
};

// Three layer types: soil with bound water, soil without, snow.
LayerTypes three_types() {
  LayerTypes lt;
  lt.lcode(1) = 2;  // soil with bound water
  lt.bwmin(1) = 40.0;
  lt.abnd43(1) = 0.7;
  lt.afree(1) = 10.0;
  lt.rhodry(1) = 1300.0;
  lt.vsolid(1) = 0.5;
  lt.lcode(2) = 3;  // soil without
  lt.afree(2) = 5.0;
  lt.rhodry(2) = 1500.0;
  lt.vsolid(2) = 0.45;
  lt.lcode(3) = 1;  // snow
  lt.afree(3) = 100.0;
  return lt;
}

// A column of three runs of `len` nodes each (bound-water soil, soil, snow)
// whose node states cycle through a table reaching every path of a node:
// frozen and thawed, melted away or ponded, saturated, with and without a
// melt flag, no water at all, liquid of 1000 kg/m^3 and more (vliq kept),
// and NaN and infinite values. Nodes past the top hold sentinels.
std::unique_ptr<Column> cycling_column(int len) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double temps[] = {268.0, 273.15, 273.1499995, 273.149, 273.3, 250.0, 273.14999, nan};
  const double waters[] = {300.0, 0.0, 1000.0, 1200.0, 150.0, 80.0, inf};
  auto c = std::make_unique<Column>();
  c->n = 3 * len;
  c->nsoil = 2 * len;
  for (int i = 1; i <= c->n + 8; ++i) {
    c->ltype(i) = i <= len ? 1 : i <= 2 * len ? 2 : 3;
    c->t(i) = temps[i % 8];
    c->bw(i) = waters[i % 7];
    c->bl(i) = 0.3 * c->bw(i);
    c->dz(i) = 0.01 + 0.001 * i;
    c->mass(i) = c->bw(i) * c->dz(i);
    c->ss(i) = (i % 5 == 0) ? 1.0 : 0.2;
    c->por(i) = 0.1 * (i % 8);
    c->ssr(i) = i % 9 == 0 ? 0.0 : 0.04;
    c->melt(i) = (i / 3) % 2;
    c->ipond(i) = (i % 11 == 0) ? 1 : 0;
    c->idel(i) = i % 13 == 0 ? 1 : 0;
    c->td13(i) = 0.5;
    c->vliq(i) = -2.0;  // kept where the liquid reaches 1000 kg/m^3
    c->bt(i) = c->vice(i) = c->epor(i) = -3.0;  // kept by a melted-away node
    c->td(i) = c->fl(i) = c->dlf(i) = c->bi(i) = -4.0;
  }
  return c;
}

// Whether columns a and b hold the same bits (any NaN matching any NaN) in
// every field density_new writes, over nodes 1..n; the first difference is
// reported.
::testing::AssertionResult same_fields(const Column& a, const Column& b, int n) {
  const std::pair<const char*, NodeArr<double> Column::*> fields[] = {
      {"t", &Column::t},       {"bw", &Column::bw},     {"bl", &Column::bl},
      {"dz", &Column::dz},     {"ss", &Column::ss},     {"mass", &Column::mass},
      {"fl", &Column::fl},     {"bi", &Column::bi},     {"bt", &Column::bt},
      {"td", &Column::td},     {"td13", &Column::td13}, {"dlf", &Column::dlf},
      {"por", &Column::por},   {"epor", &Column::epor}, {"vice", &Column::vice},
      {"vliq", &Column::vliq}};
  for (int i = 1; i <= n; ++i) {
    for (const auto& [name, f] : fields) {
      const double x = (a.*f)(i), y = (b.*f)(i);
      if (std::memcmp(&x, &y, sizeof x) != 0 && !(std::isnan(x) && std::isnan(y)))
        return ::testing::AssertionFailure() << name << " of node " << i << ": " << x << " vs " << y;
    }
    if (a.idel(i) != b.idel(i)) return ::testing::AssertionFailure() << "idel of node " << i;
  }
  return ::testing::AssertionSuccess();
}

std::vector<Isa> available_isas() {
  std::vector<Isa> v;
  for (Isa isa : {Isa::generic, Isa::avx2, Isa::avx512})
    if (isa_available(isa)) v.push_back(isa);
  return v;
}

// The column loop of the new level, with every instruction set this
// processor has, against density_new node by node on a table of node states
// that reaches every path; every field must have the same bits.
TEST(StructureDensity, ColumnLoopMatchesTheNodeRoutine) {
  const LayerTypes lt = three_types();
  for (Isa isa : available_isas()) {
    SCOPED_TRACE(isa_name(isa));
    auto c = cycling_column(28);
    auto single = std::make_unique<Column>(*c);
    density_new_column(*c, lt, isa);
    for (int i = 1; i <= single->n; ++i) density_new(*single, lt, i);
    EXPECT_TRUE(same_fields(*c, *single, c->n + 8));
    int gone = 0, kept_vliq = 0;
    for (int i = 1; i <= c->n; ++i) {
      gone += c->dz(i) == 1e-12;
      kept_vliq += c->vliq(i) == -2.0;
    }
    EXPECT_GT(gone, 0);  // the table reaches the melted-away path
    EXPECT_GT(kept_vliq, 0);
  }
}

// Runs of every length from 0 to two vectors and one node: the partial last
// vector of a run computes its own nodes only, and writes neither into the
// next run nor past the top of the column.
TEST(StructureDensity, ColumnLoopRunsOfEveryLength) {
  const LayerTypes lt = three_types();
  for (Isa isa : available_isas()) {
    for (int len = 0; len <= 17; ++len) {
      SCOPED_TRACE(testing::Message() << isa_name(isa) << ", runs of " << len);
      auto c = cycling_column(len);
      auto single = std::make_unique<Column>(*c);
      density_new_column(*c, lt, isa);
      for (int i = 1; i <= single->n; ++i) density_new(*single, lt, i);
      EXPECT_TRUE(same_fields(*c, *single, c->n + 8));
    }
  }
}

TEST(StructureDensityFunctions, GrainDiameterOfDensity) {
  struct Case { double rho, d; };
  const Case cases[] = {
      {0.0, 1.6e-4},                // 1.1e-13*0 + 1.6e-4
      {100.0, 1.71e-4},             // 1.1e-13*1e8 + 1.6e-4
      {399.0, 0.00294794542411},    // 1.1e-13*2.5345e10 + 1.6e-4
      {400.0, 0.002976},            // the constant from 400 on
      {917.0, 0.0},                 // ice
      {999.0, 0.002976},
      {1000.0, 0.0},                // water
  };
  for (const Case& k : cases) EXPECT_NEAR(fd(k.rho), k.d, 1e-15) << "rho=" << k.rho;
}

TEST(StructureDensityFunctions, MeltZoneLimitsAreInclusive) {
  EXPECT_EQ(nmelt(273.15, 273.15, 273.05), 1);
  EXPECT_EQ(nmelt(273.05, 273.15, 273.05), 1);
  EXPECT_EQ(nmelt(273.1, 273.15, 273.05), 1);
  EXPECT_EQ(nmelt(273.0500001, 273.15, 273.0500002), 0);
  EXPECT_EQ(nmelt(273.16, 273.15, 273.05), 0);
}

TEST(StructureDensityFunctions, LiquidOfFreeAndBoundWater) {
  // Snow: bw*dlf = 200/(1 + 500^2).
  EXPECT_DOUBLE_EQ(fliquid(200.0, 5.0, 0.0, 0.0, 0.0, 1.0 / 250001.0), 200.0 / 250001.0);
  // Soil, bw 300, bwmin 50, td 2, abnd43 0.5, afree 10:
  // 250/(1 + 20^2) + 50/(1 + 0.5*2^(4/3)) = 0.6234414 + 22.1246667
  const double td13 = std::cbrt(2.0);
  EXPECT_NEAR(fliquid(300.0, 2.0, 50.0, 0.5, td13, 1.0 / 401.0), 22.7481081, 1e-6);
  try {
    fliquid(200.0, -1e-9, 0.0, 0.0, 0.0, 1.0);
    FAIL() << "no stop";
  } catch (const RunStop& e) {
    EXPECT_STREQ(e.what(), "negative value for td found in function fliquid");
  }
}

TEST(StructureDensityFunctions, PorositySaturationAndWaterLimit) {
  double por = 0, epor = 0;
  porosty(por, epor, 0.3, 0.5, 1);  // snow: the ice alone
  EXPECT_DOUBLE_EQ(por, 0.7);
  EXPECT_DOUBLE_EQ(epor, 0.7);
  porosty(por, epor, 0.6, 0.5, 2);  // soil with more ice than pores
  EXPECT_DOUBLE_EQ(por, 0.5);
  EXPECT_EQ(epor, 0.0);
  porosty(por, epor, 1.2, 0.5, 1);  // denser than ice
  EXPECT_EQ(por, 0.0);
  EXPECT_EQ(epor, 0.0);

  EXPECT_DOUBLE_EQ(fsat(0.0, 0.5, 0.04, 0.96), -0.04 / 0.96);   // dry
  EXPECT_DOUBLE_EQ(fsat(200.0, 0.5, 0.04, 0.96), 0.36 / 0.96);  // (0.4-0.04)/0.96
  EXPECT_EQ(fsat(600.0, 0.5, 0.04, 0.96), 1.0000001);           // overfull
  EXPECT_DOUBLE_EQ(fbwmax(0.4), 950.2);  // 917*0.6 + 1000*0.4
  EXPECT_EQ(fbwmax(1.2), 1000.0);
}

TEST(StructureDensity, MeltedSnowNodeShrinksToNothingAndIsFlagged) {
  Node k;
  k.t = 274.0; k.bw = 300; k.bl = 10; k.mass = 30; k.dz = 0.1;
  k.bt = 300; k.por = 0.67; k.ss = 0.2; k.epor = 0.66; k.vice = 0.3; k.vliq = 0.01;
  k.run();
  EXPECT_EQ(k.t, 273.15);
  EXPECT_EQ(k.idel, 1);
  EXPECT_EQ(k.dz, 1e-12);
  EXPECT_DOUBLE_EQ(k.bw, 3e13);
  EXPECT_DOUBLE_EQ(k.bl, 3e13);
  EXPECT_EQ(k.bi, 0.0);
  EXPECT_EQ(k.td, 0.0);
  EXPECT_EQ(k.fl, 1.0);
  EXPECT_EQ(k.dlf, 1.0);
  // the call ends before the volume shares
  EXPECT_EQ(k.bt, 300.0);
  EXPECT_EQ(k.mass, 30.0);
  EXPECT_EQ(k.por, 0.67);
  EXPECT_EQ(k.epor, 0.66);
  EXPECT_EQ(k.ss, 0.2);
  EXPECT_EQ(k.vice, 0.3);
  EXPECT_EQ(k.vliq, 0.01);
}

TEST(StructureDensity, PondAndSoilAboveMeltingHoldOnlyLiquid) {
  Node pond;  // a pond of rain water is kept, all liquid
  pond.t = 274.0; pond.bw = 500; pond.dz = 0.01; pond.ssr = 0.0;
  pond.ipond = 1;
  pond.run();
  EXPECT_EQ(pond.idel, 0);
  EXPECT_EQ(pond.bl, 500.0);
  EXPECT_EQ(pond.bi, 0.0);
  EXPECT_EQ(pond.por, 1.0);
  EXPECT_DOUBLE_EQ(pond.ss, 0.5);
  EXPECT_DOUBLE_EQ(pond.mass, 5.0);

  Node soil;  // 275 K, bw 200, rhodry 1300, vsolid 0.5, ssr 0.05
  soil.t = 275.0; soil.bw = 200; soil.dz = 0.1; soil.lcode = 2; soil.rhodry = 1300;
  soil.vsolid = 0.5; soil.ssr = 0.05; soil.afree = 10;
  soil.run();
  EXPECT_EQ(soil.td, 0.0);
  EXPECT_EQ(soil.td13, 0.0);
  EXPECT_EQ(soil.fl, 1.0);
  EXPECT_EQ(soil.dlf, 1.0);
  EXPECT_EQ(soil.bl, 200.0);
  EXPECT_EQ(soil.bi, 0.0);
  EXPECT_EQ(soil.bt, 1500.0);
  EXPECT_DOUBLE_EQ(soil.mass, 150.0);
  EXPECT_DOUBLE_EQ(soil.por, 0.5);
  EXPECT_DOUBLE_EQ(soil.epor, 0.5);
  EXPECT_DOUBLE_EQ(soil.vliq, 0.2);
  EXPECT_DOUBLE_EQ(soil.ss, 0.35 / 0.95);  // (200/500 - 0.05)/0.95
}

TEST(StructureDensity, FrozenSnowFollowsTheFreeWaterCurve) {
  Node warm;  // td 5 K: x = 500, dlf = 1/(1 + 500^2)
  warm.t = 273.15 - 5.0; warm.bw = 200; warm.dz = 0.1;
  warm.run();
  EXPECT_NEAR(warm.td, 5.0, 1e-12);
  EXPECT_NEAR(warm.dlf, 1.0 / 250001.0, 1e-15);
  EXPECT_NEAR(warm.bl, 200.0 / 250001.0, 1e-12);
  EXPECT_NEAR(warm.fl, 1.0 / 250001.0, 1e-15);
  EXPECT_EQ(warm.td13, -1.0);  // no bound water: td13 untouched

  Node cold;  // td 20 K: x = 2000 > 1000, dlf = 0, all ice
  cold.t = 273.15 - 20.0; cold.bw = 200; cold.dz = 0.1;
  cold.run();
  EXPECT_EQ(cold.dlf, 0.0);
  EXPECT_EQ(cold.bl, 0.0);
  EXPECT_EQ(cold.fl, 0.0);
  EXPECT_EQ(cold.bi, 200.0);
  EXPECT_DOUBLE_EQ(cold.vice, 200.0 / 917.0);
  EXPECT_DOUBLE_EQ(cold.por, 1.0 - 200.0 / 917.0);
  EXPECT_DOUBLE_EQ(cold.epor, cold.por);
  EXPECT_DOUBLE_EQ(cold.ss, -0.04 / 0.96);
  EXPECT_DOUBLE_EQ(cold.mass, 20.0);
  EXPECT_EQ(cold.vliq, 0.0);

  Node empty;  // no water below the melting point
  empty.t = 263.15; empty.bw = 0; empty.dz = 0.1;
  empty.run();
  EXPECT_EQ(empty.fl, 1.0);
  EXPECT_EQ(empty.bl, 0.0);
  EXPECT_EQ(empty.bi, 0.0);
}

TEST(StructureDensity, MeltFlagKeepsTheSolversLiquid) {
  Node k;
  k.t = 273.1; k.bw = 300; k.bl = 30; k.dz = 0.1; k.melt = 1;
  k.run();
  EXPECT_EQ(k.bl, 30.0);
  EXPECT_DOUBLE_EQ(k.fl, 0.1);
  EXPECT_DOUBLE_EQ(k.bi, 270.0);
}

TEST(StructureDensity, OverfullNodeIsMarkedThenSettledToItsPores) {
  // Snow in its melt zone, bw 1000 of which bl 999 liquid (solver's value):
  // bi = 1, por = 1 - 1/917 = 0.99890948, bl/(1000 por) = 1.0000917 > 1.
  Node k;
  k.t = 273.14; k.bw = 1000; k.bl = 999; k.dz = 0.1; k.melt = 1; k.ss = 0.5;
  k.run();
  EXPECT_EQ(k.ss, 1.0000001);
  EXPECT_DOUBLE_EQ(k.mass, 100.0);
  const double por1 = k.por;
  EXPECT_DOUBLE_EQ(por1, 1.0 - 1.0 / 917.0);

  // Next call: bw = 917(1 - por) + 1000 por = 1000 - 83/917 = 999.909487,
  // dz = 100/999.909487 = 0.100009052, bl = 0.999 bw = 998.909578,
  // bi = 0.999909487, por = 1 - bi/917 = 0.998909586.
  k.run();
  EXPECT_NEAR(k.bw, 1000.0 - 83.0 / 917.0, 1e-9);
  EXPECT_NEAR(k.dz, 100.0 / (1000.0 - 83.0 / 917.0), 1e-12);
  EXPECT_EQ(k.mass, 100.0);
  EXPECT_NEAR(k.bl, 0.999 * (1000.0 - 83.0 / 917.0), 1e-9);
  EXPECT_NEAR(k.por, 1.0 - 0.001 * (1000.0 - 83.0 / 917.0) / 917.0, 1e-12);
  // bl/(1000 por) = 0.998909578/0.998909586 < 1: the node now fits its pores.
  EXPECT_LT(k.ss, 1.0);
  EXPECT_GT(k.ss, 0.99999);
}

TEST(StructureDensity, LiquidAboveWaterDensityKeepsItsVolumeFraction) {
  Node k;
  k.t = 274.0; k.bw = 1200; k.dz = 0.01; k.ipond = 1; k.ssr = 0; k.vliq = 0.77;
  k.run();
  EXPECT_EQ(k.vliq, 0.77);
  EXPECT_EQ(k.ss, 1.0000001);
}

}  // namespace
}  // namespace talvern
