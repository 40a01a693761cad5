#include "heat/tridiag.h"

#include <gtest/gtest.h>

#include <random>

using talvern::NodeArr;

namespace {

TEST(HeatTridiag, HandSolvedThreeByThree) {
  // [4 1 0; 1 4 1; 0 1 4] x = r with x = (1, 2, 3):
  // r1 = 4*1 + 1*2 = 6, r2 = 1*1 + 4*2 + 1*3 = 12, r3 = 1*2 + 4*3 = 14.
  NodeArr<double> a, b, c, x, r;
  a(2) = 1; a(3) = 1;
  b(1) = 4; b(2) = 4; b(3) = 4;
  c(1) = 1; c(2) = 1;
  r(1) = 6; r(2) = 12; r(3) = 14;
  talvern::tridiag(3, a, b, c, x, r);
  EXPECT_NEAR(x(1), 1.0, 1e-14);
  EXPECT_NEAR(x(2), 2.0, 1e-14);
  EXPECT_NEAR(x(3), 3.0, 1e-14);
  // The diagonal holds the eliminated pivots: 4 - 1/4 = 3.75, 4 - 1/3.75.
  EXPECT_DOUBLE_EQ(b(2), 3.75);
  EXPECT_DOUBLE_EQ(b(3), 4.0 - 1.0 / 3.75);
  // r, a and c are left as they were.
  EXPECT_EQ(r(1), 6); EXPECT_EQ(r(2), 12); EXPECT_EQ(r(3), 14);
  EXPECT_EQ(a(2), 1); EXPECT_EQ(c(2), 1);
}

TEST(HeatTridiag, RandomSystemSatisfiedByMultiplication) {
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n : {1, 2, 7, 199}) {
    NodeArr<double> a, b, c, x, r, b0;
    for (int i = 1; i <= n; ++i) {
      a(i) = (i > 1) ? u(gen) : 0.0;
      c(i) = (i < n) ? u(gen) : 0.0;
      b(i) = 2.5 + u(gen);  // diagonally dominant, as the heat rows are
      r(i) = 100.0 * u(gen);
    }
    b0 = b;
    talvern::tridiag(n, a, b, c, x, r);
    for (int i = 1; i <= n; ++i) {
      double lhs = b0(i) * x(i);
      if (i > 1) lhs += a(i) * x(i - 1);
      if (i < n) lhs += c(i) * x(i + 1);
      EXPECT_NEAR(lhs, r(i), 1e-10) << "n=" << n << " row " << i;
    }
  }
}

}  // namespace
