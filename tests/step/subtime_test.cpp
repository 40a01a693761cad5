// Met values within a period: the rates of change of the first step of a
// period, and of its retries.
#include <gtest/gtest.h>

#include "step/subtime.h"

namespace talvern {
namespace {

TEST(StepSubtime, RetryOfEitherRejectionKeepsThePeriodsRates) {
  // The first step of a period, 600 s of a 3600 s period, air from 270 K to
  // 279 K: a fresh step takes the rate 9/3600 K/s and ends at 271.5 K; a retry
  // keeps the rate it had (1e-3 K/s) and ends at 270.6 K.
  struct Case { StepOutcome last; double rate, tkair; };
  const Case cases[] = {
      {StepOutcome::accepted, 9.0 / 3600.0, 271.5},
      {StepOutcome::rejected_by_solver, 1e-3, 270.6},
      {StepOutcome::rejected_by_convergence, 1e-3, 270.6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.last));
    MetState met;
    met.tkairo = 270.0;
    met.tkair = 279.0;
    met.dtkair = 1e-3;
    StepCtl st;
    st.nstep = 1;
    st.dt = 600.0;
    st.outcome = k.last;
    RunConfig cfg;
    cfg.dtmet = 3600.0;
    subtime(met, st, cfg);
    EXPECT_DOUBLE_EQ(met.dtkair, k.rate);
    EXPECT_DOUBLE_EQ(met.tkair, k.tkair);
  }
}

}  // namespace
}  // namespace talvern
