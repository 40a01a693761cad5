// The step control's judgement of a step: which node has the largest
// energy-balance error and the largest change of saturation, among the nodes
// it judges, as named in the notice of a step forced at the minimum length.
#include "step/converge.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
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

// Every instruction set's judgement against the node-by-node one, bit for
// bit, on columns of every length across the vector widths: fields drawn at
// random, errors drawn from a few levels so that ties fall in any lanes,
// nodes not judged, dry nodes, precipitation gains (also NaN rates), and
// balances that are infinite or NaN (a node emptied to no heat capacity).
class Judgement : public ::testing::TestWithParam<Isa> {};

TEST_P(Judgement, KernelFindsWhatTheNodeLoopFinds) {
  if (!isa_available(GetParam())) GTEST_SKIP() << "instruction set not on this processor";
  std::mt19937_64 gen(20270102);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  const auto pick = [&](std::initializer_list<double> v) {
    return v.begin()[static_cast<std::size_t>(u01(gen) * static_cast<double>(v.size()))];
  };
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  auto c = std::make_unique<Column>();
  const BalanceTerms k{2838000.0, 333500.0, 37.5, 37.5, 272.0, 0.25};
  for (int trial = 0; trial < 400; ++trial) {
    c->n = 1 + trial % 20;  // 0 to 19 judged nodes
    const bool levels = trial % 2 == 0;
    for (int i = 1; i <= c->n + 8 && i <= nd; ++i) {
      c->ithin(i) = u01(gen) < 0.1;
      c->idel(i) = u01(gen) < 0.05;
      c->ithino(i) = u01(gen) < 0.05;
      c->vstor(i) = 1e-4 * u01(gen);
      c->bt(i) = 100.0 + 400.0 * u01(gen);
      c->ct(i) = 2000.0 + 100.0 * u01(gen);
      c->mass(i) = u01(gen) < 0.03 ? 0.0 : 10.0 * u01(gen);
      c->to(i) = 260.0 + 10.0 * u01(gen);
      c->ci(i) = 2100.0;
      c->fl(i) = u01(gen);
      c->dmdt(i) = pick({0.0, 0.0, 1e-6, -1e-6, -3e-5, nan});
      c->sso(i) = u01(gen);
      c->ss(i) = u01(gen) < 0.1 ? 0.0 : u01(gen);
      if (levels) {
        // no source, no change of liquid or flow: the error is |t - to|
        c->bb(i) = c->bbo(i) = 0.0;
        c->bl(i) = c->blo(i) = 0.0;
        c->dz(i) = c->dzo(i) = 0.02;
        c->udiv(i) = 0.0;
        c->hliq(i) = 0.0;
        c->dmdt(i) = 0.0;
        c->mass(i) = 1.0;
        c->t(i) = c->to(i) + pick({0.0, 0.25, -0.5, 0.5});
        c->ss(i) = c->sso(i) + pick({0.0, 0.125, -0.125, -0.25});
      } else {
        c->bb(i) = 200.0 * (u01(gen) - 0.5);
        c->bbo(i) = 200.0 * (u01(gen) - 0.5);
        c->bl(i) = 50.0 * u01(gen);
        c->blo(i) = 50.0 * u01(gen);
        c->dz(i) = 0.01 + 0.02 * u01(gen);
        c->dzo(i) = 0.01 + 0.02 * u01(gen);
        c->udiv(i) = 1e-5 * (u01(gen) - 0.5);
        c->hliq(i) = 1000.0 * u01(gen);
        c->t(i) = c->to(i) + u01(gen) - 0.5;
      }
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", n = " << c->n);
    const Largest want = largest_errors(*c, k, Isa::generic);
    const Largest got = largest_errors(*c, k, GetParam());
    EXPECT_EQ(got.nodet, want.nodet);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.err), std::bit_cast<std::uint64_t>(want.err));
    EXPECT_EQ(got.nodes, want.nodes);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.dss), std::bit_cast<std::uint64_t>(want.dss));
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Judgement, ::testing::Values(Isa::avx2, Isa::avx512),
                         [](const auto& p) { return std::string(isa_name(p.param)); });

}  // namespace
}  // namespace talvern
