// Compaction rate and grain growth of snow nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

// Pseudo-random numbers in [0, 1) for the tables of columns.
struct Uniform {
  std::uint64_t seed;
  double operator()() {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) * 0x1p-53;
  }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const Isa vector_widths[] = {Isa::avx2, Isa::avx512};

// Every width of the compaction kernels against the plain loop, bit for bit:
// soil under snow stretches of every length up to two vectors and one node;
// saturated and solid nodes, nodes above their density limit (of either
// bound), wet ones, melting nodes light and dense, at the surface and below,
// refreezing ones, a node of no thickness, and a soil type inside the
// stretch (left alone, but its mass weighs on the nodes below).
TEST(StructureCompact, EveryWidthGivesThePlainLoopsBits) {
  LayerTypes lt;
  lt.lcode(1) = 2;  // soil
  lt.lcode(2) = 1;  // snow
  lt.lcode(3) = 0;  // ice, settled like snow
  PhysConst pc;
  RunConfig cfg;
  cfg.rhocmax = 250.0;
  cfg.Eta0 = 3.6e6;
  StepCtl st;
  st.dto = 300.0;
  Uniform u{777};
  int collapsing = 0, kept = 0;
  for (int nsoil : {0, 1, 3}) {
    for (int snow = 0; snow <= 17; ++snow) {
      auto start = std::make_unique<Column>();
      Column& c = *start;
      c.nsoil = nsoil;
      c.n = nsoil + snow;
      for (int i = 1; i <= c.n + 1; ++i) {
        const int kind = (i * 5 + snow) % 11;
        c.ltype(i) = i <= nsoil || kind == 10 ? 1 : kind == 9 ? 3 : 2;
        c.mass(i) = 1.0 + 30.0 * u();
        c.bi(i) = kind == 1 ? 917.0 : kind == 5 ? 300.0 + 200.0 * u() : 60.0 + 220.0 * u();
        c.bdm(i) = 150.0 + 100.0 * u();
        c.to(i) = 250.0 + 23.2 * u();
        c.ss(i) = kind == 0 ? 1.0 : u() - 0.2;
        c.blo(i) = kind == 3 ? 0.009999999776482582 : kind == 2 ? 5.0 * u() : 0.0;
        c.melt(i) = kind >= 4 && kind <= 8 ? 1 : 0;
        c.flo(i) = 0.3 * u();
        c.fl(i) = kind == 6 ? 0.5 * c.flo(i) : c.flo(i) + 0.1 * u();
        c.bwo(i) = c.bi(i) + 10.0 * u();
        c.dzo(i) = 0.01 + 0.03 * u();
        c.dzcmp(i) = kind == 7 ? 0.0 : c.dzo(i);
        c.udiv(i) = kind == 8 ? -1e-4 : 1e-5 * u();
        c.compr(i) = 7.0;
      }
      auto plain = std::make_unique<Column>(c);
      compact_column(*plain, lt, pc, cfg, st, Isa::generic);
      auto still = std::make_unique<Column>(c);  // without the melt flags
      for (int i = 1; i <= c.n; ++i) still->melt(i) = 0;
      compact_column(*still, lt, pc, cfg, st, Isa::generic);
      for (int i = nsoil + 1; i <= c.n; ++i) {
        collapsing += plain->compr(i) != still->compr(i);
        kept += plain->compr(i) == 7.0;
      }
      for (Isa w : vector_widths) {
        if (!isa_available(w)) continue;
        auto v = std::make_unique<Column>(c);
        compact_column(*v, lt, pc, cfg, st, w);
        for (int i = 1; i <= c.n + 1; ++i)
          EXPECT_TRUE(same_bits(v->compr(i), plain->compr(i)))
              << isa_name(w) << ", nsoil " << nsoil << ", " << snow
              << " snow nodes, node " << i << ": " << v->compr(i) << " vs " << plain->compr(i);
      }
    }
  }
  EXPECT_GT(collapsing, 0);  // the table reaches the melt collapse
  EXPECT_GT(kept, 0);        // and the nodes that keep their rate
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

// A column for the grain kernels: soil under a snow stretch whose nodes go
// through every branch of fgrain (dry at every flux, the edges of the wet
// range, saturated, grains at the 5 mm limit) and a soil type inside it.
std::unique_ptr<Column> grain_column(int nsoil, int snow, Uniform& u) {
  auto c = std::make_unique<Column>();
  c->nsoil = nsoil;
  c->n = nsoil + snow;
  for (int i = 1; i <= c->n + 1; ++i) {
    const int kind = (i * 3 + snow) % 8;
    c->ltype(i) = i <= nsoil || kind == 7 ? 1 : 2;
    c->do_(i) = kind == 6 ? 0.00499 + 2e-5 * u() : 1e-4 + 1e-3 * u();
    c->vflux(i) = kind == 0 ? 3e-6 * (u() - 0.5) : kind == 1 ? -2e-6 : 1e-6 * u();
    c->vliq(i) = kind == 2 ? 0.0001 : kind == 3 ? 0.09000000357627869 : kind == 4 ? 0.2 * u()
               : kind == 5 ? 0.0001 * u() : 0.0;
    c->d(i) = -1.0;  // kept by soil nodes
  }
  return c;
}

// Every width of the grain kernels against the plain loop, bit for bit, on
// stretches of every length up to two vectors and one node.
TEST(StructureGrain, EveryWidthGivesThePlainLoopsBits) {
  LayerTypes lt;
  lt.lcode(1) = 2;
  lt.lcode(2) = 1;
  Uniform u{4242};
  int limited = 0;
  for (int nsoil : {0, 2}) {
    for (int snow = 0; snow <= 17; ++snow) {
      const auto start = grain_column(nsoil, snow, u);
      auto plain = std::make_unique<Column>(*start);
      fgrain_column(*plain, lt, 5e-7, 4e-12, 900.0, Isa::generic);
      for (int i = 1; i <= plain->n; ++i) limited += plain->d(i) == 0.005;
      for (Isa w : vector_widths) {
        if (!isa_available(w)) continue;
        auto v = std::make_unique<Column>(*start);
        fgrain_column(*v, lt, 5e-7, 4e-12, 900.0, w);
        for (int i = 1; i <= v->n + 1; ++i)
          EXPECT_TRUE(same_bits(v->d(i), plain->d(i)))
              << isa_name(w) << ", nsoil " << nsoil << ", " << snow
              << " snow nodes, node " << i << ": " << v->d(i) << " vs " << plain->d(i);
      }
    }
  }
  EXPECT_GT(limited, 0);
}

// A non-positive old diameter anywhere in the stretch stops every width with
// fgrain's message, the nodes below it done as the plain loop does them.
TEST(StructureGrain, EveryWidthStopsAtTheSameNode) {
  LayerTypes lt;
  lt.lcode(1) = 2;
  lt.lcode(2) = 1;
  Uniform u{99};
  const auto start = grain_column(2, 17, u);
  for (int bad = 3; bad <= start->n; ++bad) {
    for (Isa w : {Isa::generic, Isa::avx2, Isa::avx512}) {
      if (!isa_available(w)) continue;
      auto c = std::make_unique<Column>(*start);
      c->ltype(bad) = 2;
      c->do_(bad) = bad % 2 == 0 ? 0.0 : -1e-4;
      auto plain = std::make_unique<Column>(*c);
      try {
        fgrain_column(*plain, lt, 5e-7, 4e-12, 900.0, Isa::generic);
        FAIL() << "no stop";
      } catch (const RunStop&) {
      }
      try {
        fgrain_column(*c, lt, 5e-7, 4e-12, 900.0, w);
        FAIL() << "no stop at node " << bad;
      } catch (const RunStop& e) {
        EXPECT_STREQ(e.what(), "Execution halted in FGRAIN because do =< 0");
      }
      for (int i = 1; i <= c->n + 1; ++i)
        EXPECT_TRUE(same_bits(c->d(i), plain->d(i)))
            << isa_name(w) << ", bad node " << bad << ", node " << i;
      bool below_done = bad < 5;  // the snow nodes below were done
      for (int i = 3; i < bad; ++i) below_done |= c->d(i) != -1.0;
      EXPECT_TRUE(below_done) << bad;
    }
  }
}

}  // namespace
}  // namespace talvern
