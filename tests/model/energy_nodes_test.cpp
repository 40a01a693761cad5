// The energy budget's sweeps over the nodes on vectors give, bit for bit,
// the terms of the node-by-node code: the new level's heat content with the
// solar and vapour sums (and the water budget's vapour), and the conversion
// of the nodes in their melt zone, for every tail length, several layer
// types, a thin top node and a temperature that is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "model/energy.h"
#include "model/model.h"
#include "numerics/isa.h"
#include "tests/support/column.h"

namespace talvern {
namespace {

// A column of `n` nodes: one soil node of clay, one of a second soil with
// other dry solids, snow above with nodes of two more types of their own dry
// solids; every third node in its melt zone. Fields
// from a fixed stream of numbers over their ranges.
std::unique_ptr<Model> model(int n) {
  auto m = std::make_unique<Model>();
  test::SnowColumn s;
  s.add_soil(275.0, 250.0, 0.05);
  s.add_soil(274.0, 300.0, 0.04);
  while (s.c.n < n) s.add_snow(270.0, 200.0, 0.03);
  m->col = s.c;
  m->lt = s.lt;
  m->lt.ln = 5;
  m->lt.cvdry(1) = 1.9e6;
  m->lt.cvdry(3) = 2.3e6;
  m->lt.cvdry(4) = 1.1e6;
  m->lt.cvdry(5) = 2.7e6;
  Column& c = m->col;
  c.n = n;
  c.nsoil = n < 2 ? n : 2;
  if (n >= 2) c.ltype(2) = 3;
  // Layer types 4 and 5 among the snow (the energy sums read only cvdry).
  for (int i = 3; i <= n; ++i)
    if (i % 5 >= 3) c.ltype(i) = i % 5 == 3 ? 4 : 5;
  unsigned x = 2024u + 31u * static_cast<unsigned>(n);
  auto u = [&x] {  // uniform in [0, 1)
    x = x * 1664525u + 1013904223u;
    return (x >> 8) / 16777216.0;
  };
  for (int i = 1; i <= n + 1; ++i) {
    c.t(i) = 262.0 + 11.0 * u();
    c.bw(i) = 80.0 + 300.0 * u();
    c.bl(i) = 20.0 * u();
    c.dz(i) = 0.01 + 0.04 * u();
    c.sabs(i) = 30.0 * u();
    c.sabso(i) = 30.0 * u();
    c.vdiv(i) = 1e-6 * (u() - 0.5);
    c.melt(i) = i % 3 == 0 ? 1 : 0;
    c.blo(i) = 20.0 * u();
    c.dzo(i) = 0.01 + 0.04 * u();
    c.udiv(i) = 1e-5 * (u() - 0.3);
    c.dlf(i) = u();
    c.toff(i) = 273.1 + 0.05 * u();
    c.tfac(i) = 1e-3 * u();
    c.cdt(i) = 1e4 * u();
    c.vstor(i) = 1e-6 * u();
    c.akn(i) = 5.0 * u();
    c.acv(i) = 2.0 * u();
  }
  m->st.dt = m->st.dto = 600.0;
  m->sf.qtop1 = -4.5;
  m->energy.h_last = 1e6;
  m->budget.vapour = 0.37;
  return m;
}

struct Sums {
  EnergyBudget e;
  double vapour;
};

Sums run(const Model& base, Isa isa) {
  auto m = std::make_unique<Model>();
  m->col = base.col;
  m->lt = base.lt;
  m->st = base.st;
  m->sf = base.sf;
  m->energy = base.energy;
  m->budget = base.budget;
  const Isa before = kernel_isa();
  use_kernel_isa(isa);
  energy_solved(*m);
  energy_step(*m, false);
  use_kernel_isa(before);
  return {m->energy, m->budget.vapour};
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same(const Sums& a, const Sums& b) {
  const std::pair<const char*, double EnergyTerms::*> terms[] = {
      {"dh", &EnergyTerms::dh},           {"surface", &EnergyTerms::surface},
      {"conversion", &EnergyTerms::conversion}, {"residual", &EnergyTerms::residual},
      {"thin", &EnergyTerms::thin},       {"vapour_ice", &EnergyTerms::vapour_ice}};
  for (const auto& [name, t] : terms) EXPECT_TRUE(same(a.e.run.*t, b.e.run.*t)) << name;
  EXPECT_TRUE(same(a.e.conversion, b.e.conversion)) << a.e.conversion << " " << b.e.conversion;
  EXPECT_TRUE(same(a.e.h_last, b.e.h_last)) << a.e.h_last << " " << b.e.h_last;
  EXPECT_TRUE(same(a.vapour, b.vapour)) << a.vapour << " " << b.vapour;
}

TEST(EnergySweeps, VectorsGiveTheBitsOfTheNodeLoops) {
  if (!isa_available(Isa::avx2)) GTEST_SKIP() << "no AVX2 on this processor";
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(Model&)> set;
  };
  const Case cases[] = {
      {"dry and melting nodes", [](Model&) {}},
      {"a thin top node in its melt zone",
       [](Model& m) {
         m.energy.thin_step = true;
         m.col.melt(m.col.n) = 1;
       }},
      {"melting nodes of no water", [](Model& m) {
         for (int i = 1; i <= m.col.n; ++i) m.col.bw(i) = i % 2 == 0 ? 1.0 : 0.5;
       }},
      // Out of the model's range: no old liquid, temperatures near zero, so
      // that each rounding of the outflow's product shows in the terms.
      {"the outflow alone",
       [](Model& m) {
         for (int i = 1; i <= m.col.n; ++i) {
           m.col.blo(i) = m.col.bl(i) = m.col.toff(i) = 0.0;
           m.col.t(i) = 1e-3;
         }
       }},
      {"every node melting", [](Model& m) {
         for (int i = 1; i <= m.col.n; ++i) m.col.melt(i) = 1;
       }},
      {"a temperature not a number", [](Model& m) { m.col.t(m.col.n > 2 ? 3 : 1) = nan; }},
  };
  for (const Case& k : cases) {
    // Up to two vectors and a tail beyond the first node; a column longer
    // than 64 nodes, whose moved nodes run into a second word.
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 66, 67, 70, 130}) {
      SCOPED_TRACE(testing::Message() << k.what << ", " << n << " nodes");
      auto m = model(n);
      k.set(*m);
      expect_same(run(*m, Isa::generic), run(*m, Isa::avx2));
    }
  }
}

}  // namespace
}  // namespace talvern
