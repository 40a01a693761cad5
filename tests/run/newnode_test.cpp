// A snowfall that leaves the top node full: the node waits for the next
// precipitation to start a new one, and the dry periods in between are not
// held to the shortest step.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "run/talvern.h"
#include "tests/support/cases.h"
#include "tests/support/casedir.h"

namespace talvern::test {
namespace {

constexpr int kSnowFirst = 1, kSnowLast = 2;  // hours of the first snowfall
constexpr int kSnowAgain = 27;                // hour of the second snowfall

// What the run showed after the first snowfall.
struct AfterSnowfall {
  bool full = false;             // the top node was full when the snowfall ended
  std::vector<double> first_dt;  // first step of each dry period while it stayed full (s)
  int n_before = 0, n_after = 0; // nodes before and after the first pass of the second snowfall
  bool newnode_after = true;     // the flag once the second snowfall started its node
};

// Snow at `rate` (m/h of water) in hours 1 and 2 and again in hour 27 on
// frozen sand in cold, calm air; dry hours in between.
AfterSnowfall run_case(double rate) {
  const std::string column = column_file(6, 0, soil_nodes(6, 0.1, 272.0, 271.0, 100.0));
  const std::string met = met_hours(30, [rate](int h, MetRec& r) {
    r.tkair = 265.0;
    r.rh = 80.0;
    r.wnsp = 1.0;
    r.qli = 230.0;
    if ((h >= kSnowFirst && h <= kSnowLast) || h == kSnowAgain) {
      r.prcp = rate;
      r.iptype = 2;
    }
  });
  ModelRun run("newnode", column, met);
  Model& m = *run.m;
  AfterSnowfall a;
  bool dry_full = false;  // in the dry spell, the top node still waiting
  for (;;) {
    const bool first_of_period = m.st.nstep == 0;
    const int n0 = m.col.n;
    const PassResult r = pass(m);
    if (r == PassResult::End) break;
    const int hour = m.st.iper - 1;  // hour of the record that ends the period
    if (r != PassResult::Accepted) continue;
    if (hour == kSnowLast && m.st.pdone) {
      a.full = m.st.newnode;
      dry_full = a.full;
    }
    if (hour > kSnowLast && hour < kSnowAgain && dry_full) {
      if (!m.st.newnode) dry_full = false;
      if (first_of_period) a.first_dt.push_back(m.st.dto);
    }
    if (hour == kSnowAgain && first_of_period) {
      a.n_before = n0;
      a.n_after = m.col.n;
      a.newnode_after = m.st.newnode;
    }
  }
  return a;
}

TEST(RunNewNode, FullTopNodeWaitsForPrecipitationWithoutShortSteps) {
  // Whether the top node fills in the last step of the snowfall depends on
  // the steps taken; of these nearby rates (about 4 cm of new snow) the first
  // that leaves it full is examined.
  AfterSnowfall a;
  double used = 0.0;
  for (double rate = 0.00200; rate <= 0.00240 && !a.full; rate += 0.00001) {
    a = run_case(rate);
    used = rate;
  }
  ASSERT_TRUE(a.full) << "no rate left the top node full at the end of the snowfall";
  SCOPED_TRACE("rate " + std::to_string(used));
  // The top node stays full through the dry day...
  ASSERT_GE(a.first_dt.size(), 20u);
  // ...and its dry periods are not forced to start at the shortest step,
  // dtmin = 5 s, as each of them was while a full top node did that: each
  // first step is the one the step control carried over (a short one only
  // after a split or a short closing step of the period before).
  const double dtmin = 5.0;
  int longer = 0;
  for (double dt : a.first_dt) {
    EXPECT_NE(dt, dtmin);
    if (dt > 2.0 * dtmin) ++longer;
  }
  EXPECT_GE(longer, static_cast<int>(0.9 * a.first_dt.size()));
  // The next snowfall starts a node of its own on its first pass.
  EXPECT_EQ(a.n_after, a.n_before + 1);
  EXPECT_FALSE(a.newnode_after);
}

}  // namespace
}  // namespace talvern::test
