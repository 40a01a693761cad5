// Compaction rate and grain growth of snow nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "column/state.h"
#include "numerics/vexp.h"
#include "structure/compact.h"
#include "structure/fgrain.h"
#include "textio/stop.h"

namespace talvern {
namespace {

// A snow node for COMPACT; by default dry, below its density limit, without
// overburden and outside the melt zone, so that only destructive
// metamorphism acts.
struct SnowNode {
  double bi = 100, to = tfreeze, blo = 0, ovbd = 0, compr = 7.0, ss = -0.04, rhoi = 917;
  double bwo = 100, fl = 0, flo = 0, dto = 100, udiv = 0, dzo = 0.02, dzcmp = 0.02;
  int melt = 0;
  double rhocmax = 250, eta0 = 3.6e6, bdm = 200;
  int i = 5, n = 5;

  // Places the node as node i of a column of n nodes and returns its rate.
  double run() {
    auto c = std::make_unique<Column>();
    c->n = n;
    c->bi(i) = bi; c->to(i) = to; c->blo(i) = blo; c->compr(i) = compr; c->ss(i) = ss;
    c->bwo(i) = bwo; c->fl(i) = fl; c->flo(i) = flo; c->udiv(i) = udiv; c->dzo(i) = dzo;
    c->dzcmp(i) = dzcmp; c->melt(i) = melt; c->bdm(i) = bdm;
    PhysConst pc;
    pc.rhoi = rhoi;
    RunConfig cfg;
    cfg.rhocmax = rhocmax;
    cfg.Eta0 = eta0;
    StepCtl st;
    st.dto = dto;
    compact(*c, pc, cfg, st, i, ovbd);
    compr = c->compr(i);
    return compr;
  }
};

TEST(StructureCompact, SaturatedOrSolidNodeKeepsItsRate) {
  SnowNode sat;
  sat.ss = 1.0;
  EXPECT_EQ(sat.run(), 7.0);
  SnowNode ice;
  ice.bi = 917.0;
  EXPECT_EQ(ice.run(), 7.0);
}

TEST(StructureCompact, DestructiveMetamorphism) {
  // At the melting point, below the limit: -c1 = -2.777e-6 1/s.
  SnowNode dry;
  EXPECT_DOUBLE_EQ(dry.run(), -2.777e-6);
  SnowNode wet;  // blo above 0.01: twice as fast
  wet.blo = 0.02;
  EXPECT_DOUBLE_EQ(wet.run(), -5.554e-6);
  SnowNode barely;  // 0.01 itself is the single-precision 0.0099999998 < 0.01
  barely.blo = 0.01;
  EXPECT_DOUBLE_EQ(barely.run(), -5.554e-6);

  // Limit min(1.15*200, 250) = 230; bi = 330 is 100 above it: factor exp(-4.6).
  SnowNode dense;
  dense.bi = 330.0;
  EXPECT_NEAR(dense.run(), -2.777e-6 * std::exp(-4.6), 1e-20);
  // Limit min(1.15*300, 250) = 250 (rhocmax); bi = 300: factor exp(-2.3).
  SnowNode capped;
  capped.bdm = 300.0;
  capped.bi = 300.0;
  EXPECT_NEAR(capped.run(), -2.777e-6 * std::exp(-2.3), 1e-20);
  // 10 K colder: factor exp(-0.04*10) with the single-precision 0.04.
  SnowNode cold;
  cold.to = 263.15;
  EXPECT_NEAR(cold.run(), -2.777e-6 * std::exp(-0.03999999910593033 * (tfreeze - 263.15)), 1e-20);
}

TEST(StructureCompact, BuriedNodeSettlesFasterUnderMoreOverburden) {
  // bi 200, to 263.15 (depression 9.9999939 K), Eta0 3.6e6, 20 kg/m^2 above:
  // cr2 = -20*exp(-(0.08*9.9999939 + 0.023*200))/3.6e6 = -2.5092129e-8.
  SnowNode base;
  base.bi = 200.0;
  base.to = 263.15;
  const double cr1 = base.run();  // no overburden: metamorphism alone
  SnowNode light = base, heavy = base;
  light.ovbd = 20.0;
  heavy.ovbd = 60.0;
  const double rlight = light.run(), rheavy = heavy.run();
  EXPECT_NEAR(rlight - cr1, -2.5092129e-8, 1e-14);
  EXPECT_NEAR(rheavy - cr1, 3.0 * (rlight - cr1), 1e-20);
  EXPECT_LT(rheavy, rlight);
  EXPECT_LT(rlight, cr1);
}

TEST(StructureCompact, MeltingCollapsesLightNodesAndTheSurfaceNode) {
  // fl rose 0.05 in 100 s over bwo 300, dzo 0.02: ice lost
  // 0.05*300*0.02/100 = 0.003 kg/m^2/s; cr3 = -0.003/(bi*dzcmp).
  auto melting = [](double bi, int i) {
    SnowNode k;
    k.bi = bi;
    k.bwo = 300;
    k.fl = 0.1;
    k.flo = 0.05;
    k.i = i;
    k.n = 5;
    k.bdm = 1000.0;  // keep the metamorphism term simple: exp(0)
    k.rhocmax = 1000.0;
    SnowNode still = k;
    k.melt = 1;
    return k.run() - still.run();
  };
  EXPECT_NEAR(melting(400.0, 5), -0.003 / (400.0 * 0.02), 1e-18);  // surface: any density
  EXPECT_EQ(melting(400.0, 4), 0.0);                                // deeper and dense: none
  EXPECT_NEAR(melting(200.0, 4), -0.003 / (200.0 * 0.02), 1e-18);  // deeper and light

  // Liquid leaving through the bottom also counts: (1 - flo)*udiv.
  SnowNode drain;
  drain.melt = 1;
  drain.udiv = 0.001;
  drain.fl = drain.flo = 0.2;
  SnowNode dry = drain;
  dry.melt = 0;
  EXPECT_NEAR(drain.run() - dry.run(), -0.8 * 0.001 / (100.0 * 0.02), 1e-18);

  // Refreezing (fl fell) gives no collapse.
  SnowNode refreeze;
  refreeze.melt = 1;
  refreeze.fl = 0.01;
  refreeze.flo = 0.05;
  EXPECT_DOUBLE_EQ(refreeze.run(), -2.777e-6);
}

// The rates of a whole column: each snow node settles under its own mass
// and the mass of every node above it, a solid-ice node keeps its rate, the
// soil is left alone; the batched exps give the rates node-by-node exps give,
// on the library's path and on the batched one.
TEST(StructureCompact, ColumnRatesCarryTheOverburdenDownwards) {
  auto c = std::make_unique<Column>();
  LayerTypes lt;
  lt.lcode(1) = 2;  // soil
  lt.lcode(2) = 1;  // snow
  c->n = 12;
  c->nsoil = 1;
  PhysConst pc;
  RunConfig cfg;
  cfg.rhocmax = 250.0;
  cfg.Eta0 = 3.6e6;
  StepCtl st;
  st.dto = 100.0;
  for (int i = 1; i <= c->n; ++i) {
    c->ltype(i) = i == 1 ? 1 : 2;
    c->mass(i) = 10.0 * i;
    c->bi(i) = 200.0;  // below the limit 1.15*200 = 230
    c->bdm(i) = 200.0;
    c->to(i) = tfreeze;  // no depression: cr2 = -ovbd*exp(-0.023*200)/Eta0
    c->ss(i) = -0.04;
    c->compr(i) = 7.0;
  }
  c->bi(7) = 917.0;  // solid ice
  for (const talvern::ExpPath path : {ExpPath::library, ExpPath::own}) {
    vexp_select(path);
    auto batched = std::make_unique<Column>(*c);
    compact_column(*batched, lt, pc, cfg, st);
    auto single = std::make_unique<Column>(*c);
    double ovbd = 0.0;
    for (int i = c->n; i >= 2; --i) {
      ovbd += c->mass(i);
      // mass above and of node i: 10 (i + ... + 12) = 5 (12 - i + 1)(i + 12)
      EXPECT_EQ(ovbd, 5.0 * (13 - i) * (i + 12));
      compact(*single, pc, cfg, st, i, ovbd);
      EXPECT_EQ(batched->compr(i), single->compr(i)) << i;
      if (i == 7) {
        EXPECT_EQ(batched->compr(i), 7.0);
      } else {
        EXPECT_NEAR(batched->compr(i), -2.777e-6 - ovbd * std::exp(-4.6) / 3.6e6, 1e-18) << i;
      }
    }
    EXPECT_EQ(batched->compr(1), 7.0);
  }
  vexp_select(ExpPath::library);
}

TEST(StructureGrain, DrySnowGrowsWithTheVapourFlux) {
  const double g1 = 5e-7, g2 = 4e-12, d0 = 1e-4, dt = 3600.0;
  // 5e-7*3600*1e-6/1e-4 = 1.8e-5: the flux counts up to 1e-6.
  EXPECT_DOUBLE_EQ(fgrain(g1, g2, 1e-6, d0, 0.0, dt), 1.18e-4);
  EXPECT_DOUBLE_EQ(fgrain(g1, g2, 5e-6, d0, 0.0, dt), 1.18e-4);
  EXPECT_DOUBLE_EQ(fgrain(g1, g2, -5e-6, d0, 0.0, dt), 1.18e-4);
  // half the flux, half the growth: 9e-6
  EXPECT_DOUBLE_EQ(fgrain(g1, g2, 5e-7, d0, 0.0, dt), 1.09e-4);
  EXPECT_LT(fgrain(g1, g2, 2e-7, d0, 0.0, dt), fgrain(g1, g2, 4e-7, d0, 0.0, dt));
  EXPECT_EQ(fgrain(g1, g2, 0.0, d0, 0.0, dt), d0);
}

TEST(StructureGrain, WetSnowGrowsWithItsLiquid) {
  const double g1 = 5e-7, g2 = 4e-12, d0 = 1e-4, dt = 3600.0;
  // 4e-12*3600*(0.05 + 0.05)/1e-4 = 1.44e-5, whatever the vapour flux
  EXPECT_DOUBLE_EQ(fgrain(g1, g2, 1e-6, d0, 0.05, dt), 1.144e-4);
  // from 0.0001 on the snow is wet: 4e-12*3600*0.0501/1e-4 = 7.2144e-6
  EXPECT_DOUBLE_EQ(fgrain(g1, g2, 1e-6, d0, 0.0001, dt), 1.072144e-4);
  // beyond 0.09 the rate no longer rises: 4e-12*3600*0.14/1e-4 = 2.016e-5
  EXPECT_DOUBLE_EQ(fgrain(g1, g2, 0.0, d0, 0.3, dt), 1.2016e-4);
  EXPECT_DOUBLE_EQ(fgrain(g1, g2, 0.0, d0, 0.0900001, dt), 1.2016e-4);
}

TEST(StructureGrain, NonPositiveOldDiameterStops) {
  for (double d0 : {0.0, -1e-4}) {
    try {
      fgrain(5e-7, 4e-12, 1e-6, d0, 0.0, 60.0);
      FAIL() << "no stop for do=" << d0;
    } catch (const RunStop& e) {
      EXPECT_STREQ(e.what(), "Execution halted in FGRAIN because do =< 0");
    }
  }
}

}  // namespace
}  // namespace talvern
