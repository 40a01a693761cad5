// The runs of neighbouring nodes of one layer type, on every instruction set
// this processor has: hand-made columns, and columns of every length to 40
// whose runs must be maximal (one type inside a run, another across its end).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "structure/layer_runs.h"

namespace talvern {
namespace {

std::vector<int> run_ends(const std::vector<int>& types, Isa isa) {
  auto c = std::make_unique<Column>();
  c->n = static_cast<int>(types.size());
  for (int i = 1; i <= c->n; ++i) c->ltype(i) = types[static_cast<std::size_t>(i - 1)];
  c->ltype(c->n + 1) = 9;  // the face above the top is no node
  LayerRuns r;
  layer_runs(*c, r, isa);
  std::vector<int> ends;
  for (int k = 1; k <= r.count; ++k) ends.push_back(r.last(k));
  return ends;
}

TEST(LayerRuns, EveryInstructionSetFindsTheMaximalRuns) {
  for (Isa isa : {Isa::generic, Isa::avx2, Isa::avx512}) {
    if (!isa_available(isa)) continue;
    SCOPED_TRACE(isa_name(isa));
    EXPECT_EQ(run_ends({}, isa), std::vector<int>{});
    EXPECT_EQ(run_ends({2}, isa), std::vector<int>{1});
    EXPECT_EQ(run_ends({1, 1, 3}, isa), (std::vector<int>{2, 3}));
    EXPECT_EQ(run_ends({1, 2, 1, 2}, isa), (std::vector<int>{1, 2, 3, 4}));
    for (int n = 0; n <= 40; ++n) {
      std::vector<int> types;
      for (int i = 0; i < n; ++i) types.push_back(1 + (i * i / 7 + i / 11) % 3);
      const std::vector<int> ends = run_ends(types, isa);
      SCOPED_TRACE(testing::Message() << n << " nodes");
      ASSERT_EQ(ends.empty(), n == 0);
      if (n == 0) continue;
      EXPECT_EQ(ends.back(), n);
      int first = 1;
      for (std::size_t k = 0; k < ends.size(); ++k) {
        ASSERT_GE(ends[k], first);
        for (int i = first; i < ends[k]; ++i) EXPECT_EQ(types[i], types[i - 1]) << "inside run " << k;
        if (ends[k] < n) {
          EXPECT_NE(types[ends[k]], types[ends[k] - 1]) << "at the end of run " << k;
        }
        first = ends[k] + 1;
      }
    }
  }
}

}  // namespace
}  // namespace talvern
