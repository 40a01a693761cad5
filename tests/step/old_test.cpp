// The promotion of the new level to the old one: every instruction set's
// kernel writes exactly what the node-by-node loop writes, over nodes 1..n
// and nowhere else, for every column length across the vector widths.
#include "step/old.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace talvern {
namespace {

// Every node field the promotion reads or writes, as listed in the kernels.
std::vector<NodeArr<double> Column::*> promoted_fields() {
  return {&Column::t,    &Column::to,   &Column::bw,    &Column::bwo,  &Column::u,    &Column::uo,
          &Column::dzdt, &Column::ss,   &Column::sso,   &Column::dz,   &Column::dzo,  &Column::bl,
          &Column::blo,  &Column::bb,   &Column::bbo,   &Column::d,    &Column::do_,  &Column::dest,
          &Column::dmdt, &Column::sabs, &Column::sabso, &Column::hliq, &Column::hliqo};
}

// A column whose every element of every promoted field holds its own value,
// so that a value written to the wrong place or node shows.
std::unique_ptr<Column> marked(int n) {
  auto c = std::make_unique<Column>();
  c->n = n;
  double v = 1.0;
  for (auto f : promoted_fields())
    for (double& x : ((*c).*f).v) x = (v += 1.0);
  return c;
}

class Promotion : public ::testing::TestWithParam<StepIsa> {};

TEST_P(Promotion, KernelWritesWhatTheNodeLoopWritesAndNothingBeyondTheColumn) {
  if (!step_isa_available(GetParam())) GTEST_SKIP() << "instruction set not on this processor";
  for (int n = 0; n <= 17; ++n) {
    for (bool whole : {true, false}) {
      SCOPED_TRACE(testing::Message() << "n = " << n << (whole ? ", whole level" : ", per pass"));
      auto want = marked(n);
      auto got = marked(n);
      const auto before = marked(n);
      promote_nodes(*want, whole, StepIsa::generic);
      promote_nodes(*got, whole, GetParam());
      for (auto f : promoted_fields()) {
        const auto& w = ((*want).*f).v;
        const auto& g = ((*got).*f).v;
        const auto& b = ((*before).*f).v;
        for (std::size_t i = 0; i < w.size(); ++i) {
          ASSERT_EQ(g[i], w[i]) << "element " << i;
          if (i == 0 || static_cast<int>(i) > n) {
            ASSERT_EQ(g[i], b[i]) << "element " << i;
          }
        }
      }
    }
  }
}

TEST(OldLevel, InitialPassKeepsBothLevelsButClearsThePerPassFields) {
  // The per-pass fields and the top face's flux are promoted from the first
  // pass on; the rest of the old level stays as the initial state set it.
  Column c;
  MetState met;
  SfcFlux sf;
  StepCtl st;
  c.n = 3;
  for (int i = 1; i <= 4; ++i) {
    c.t(i) = 270.0 + i;
    c.to(i) = 260.0;
    c.u(i) = -1e-6 * i;
    c.dmdt(i) = 1e-5;
    c.hliq(i) = 1000.0 * i;
    c.sabs(i) = 10.0 * i;
  }
  st.init = 1;
  old(c, met, sf, st);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(c.to(i), 260.0);
    EXPECT_EQ(c.uo(i), 0.0);
    EXPECT_EQ(c.u(i), -1e-6 * i);
    EXPECT_EQ(c.dmdt(i), 0.0);
    EXPECT_EQ(c.hliqo(i), 1000.0 * i);
    EXPECT_EQ(c.sabso(i), 10.0 * i);
  }
  EXPECT_EQ(c.uo(4), -4e-6);
  EXPECT_EQ(c.u(4), 0.0);
  EXPECT_EQ(c.dmdt(4), 1e-5);

  st.init = 0;
  old(c, met, sf, st);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(c.to(i), 270.0 + i);
    EXPECT_EQ(c.uo(i), -1e-6 * i);
    EXPECT_EQ(c.u(i), 0.0);
  }
  EXPECT_EQ(c.to(4), 260.0);  // beyond the column: untouched
  EXPECT_EQ(c.nold, 3);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Promotion, ::testing::Values(StepIsa::avx2, StepIsa::avx512),
                         [](const auto& p) {
                           return std::string(p.param == StepIsa::avx2 ? "avx2" : "avx512");
                         });

}  // namespace
}  // namespace talvern
