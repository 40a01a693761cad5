// The batched exp against the C library's exp, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/vexp.h"

namespace {

using talvern::vexp_own;

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Counts the arguments whose results differ in any bit (NaN payloads too),
// and reports the first few.
int mismatches(const std::vector<double>& x) {
  std::vector<double> y(x.size());
  vexp_own(x.data(), y.data(), x.size());
  int bad = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double want = std::exp(x[i]);
    if (bits(y[i]) != bits(want) && ++bad <= 5)
      ADD_FAILURE() << std::hexfloat << "exp(" << x[i] << ") = " << y[i] << ", library "
                    << want;
  }
  return bad;
}

// Each instruction set this processor has, in turn.
class VexpIsa : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!talvern::vexp_use_isa(GetParam())) GTEST_SKIP() << "no " << GetParam() << " here";
  }
  void TearDown() override { talvern::vexp_use_isa(best); }
  static inline const char* best = talvern::vexp_isa();
};

INSTANTIATE_TEST_SUITE_P(Isa, VexpIsa, ::testing::Values("avx512", "avx2"));

TEST_P(VexpIsa, SpecialValuesInEveryLane) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> special = {
      0.0, -0.0, 0x1p-1074, -0x1p-1074, 0x1p-54, -0x1p-54, 0x1.fffffffffffffp-55,
      512.0, -512.0, 0x1.fffffffffffffp8, 1024.0, -1024.0,
      709.782712893384, 709.7827128933841,   // largest finite result, first overflow
      -708.3964185322641, -708.3964185322642, // smallest normal result, first subnormal
      -744.4400719213812, -745.1332191019411, -745.1332191019412,  // last subnormal, zero
      inf, -inf, std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(), std::bit_cast<double>(0x7ff8000000000123ULL)};
  // Each special value at every position of a vector of ordinary arguments,
  // and at the end, where the arguments do not fill a vector.
  for (double s : special) {
    for (std::size_t pos = 0; pos < 11; ++pos) {
      std::vector<double> x(11, -3.25);
      x[pos] = s;
      EXPECT_EQ(mismatches(x), 0) << std::hexfloat << s << " at " << pos;
    }
  }
  // Hand-checked values: exp(0) = 1, exp(-inf) = 0, exp(+inf) = inf,
  // exp(-1000) = 0, exp(1000) = inf, NaN stays NaN.
  const std::vector<double> x = {0.0, -inf, inf, -1000.0, 1000.0, std::nan("")};
  std::vector<double> y(x.size());
  vexp_own(x.data(), y.data(), x.size());
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(bits(y[1]), bits(0.0));
  EXPECT_EQ(y[2], inf);
  EXPECT_EQ(bits(y[3]), bits(0.0));
  EXPECT_EQ(y[4], inf);
  EXPECT_TRUE(std::isnan(y[5]));
}

// Batches of every length up to two vectors and a bit, in place and not:
// the partial vector at the end writes exactly its own results.
TEST_P(VexpIsa, EveryBatchLengthWritesOnlyItsResults) {
  for (std::size_t n = 0; n <= 19; ++n) {
    std::vector<double> x(n + 8), y(n + 8, -7.0);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = -0.37 * static_cast<double>(i) + 1.1;
    std::vector<double> z = x;
    vexp_own(x.data(), y.data(), n);
    vexp_own(z.data(), z.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(bits(y[i]), bits(std::exp(x[i]))) << n << " " << i;
      EXPECT_EQ(bits(z[i]), bits(y[i])) << n << " " << i;
    }
    for (std::size_t i = n; i < y.size(); ++i) {
      EXPECT_EQ(y[i], -7.0) << n << " " << i;
      EXPECT_EQ(z[i], x[i]) << n << " " << i;
    }
  }
}

TEST_P(VexpIsa, TableBoundariesAndRandomArguments) {
  std::vector<double> x;
  // k ln2/128 and midpoints with neighbours: where the table index and the
  // reduced argument change.
  const double step = std::log(2.0) / 128;
  for (int k = -95600; k <= 91000; k += 7)
    for (double h : {0.0, 0.5}) {
      const double b = (k + h) * step;
      x.insert(x.end(), {b, std::nextafter(b, 1e9), std::nextafter(b, -1e9)});
    }
  std::mt19937_64 gen(20050101);
  // Uniform over the whole finite range of results and the edges beyond.
  std::uniform_real_distribution<double> all(-750.0, 712.0);
  for (int i = 0; i < 100000; ++i) x.push_back(all(gen));
  // Every exponent of the argument, both signs.
  for (int i = 0; i < 60000; ++i) {
    const std::uint64_t u = gen();
    const std::uint64_t e = 0x3c0 + (u >> 52) % 0x50;
    x.push_back(std::bit_cast<double>((u & 0x800fffffffffffffULL) | (e << 52)));
  }
  // Near the model's arguments: compaction (-c T, a few tens at most),
  // saturation vapour density (-L/(R T) about -20 to -30), permeability.
  std::uniform_real_distribution<double> model(-40.0, 0.5);
  for (int i = 0; i < 60000; ++i) x.push_back(model(gen));
  EXPECT_EQ(mismatches(x), 0) << "of " << x.size();
}

// Arguments logged from a run of the station winter.
TEST_P(VexpIsa, ArgumentsOfTheStationWinter) {
  std::ifstream in(std::string(TALVERN_SOURCE_DIR) + "/tests/numerics/data/winter_exp_args.txt");
  ASSERT_TRUE(in);
  std::vector<double> x;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') x.push_back(std::strtod(line.c_str(), nullptr));
  ASSERT_GT(x.size(), 4000u);
  EXPECT_EQ(mismatches(x), 0);
}

TEST(Vexp, SelfCheckAndChosenPath) {
  EXPECT_TRUE(talvern::vexp_selfcheck()) << talvern::vexp_isa();
  EXPECT_EQ(talvern::vexp_select(talvern::ExpPath::library), talvern::ExpPath::library);
  EXPECT_EQ(talvern::vexp_select(), talvern::ExpPath::own);
  // In place, through the chosen path.
  std::vector<double> x = {-1.5, 0.25, 3.0, -20.0, -700.0, 2.0, 1.0, -0.5, 7.0};
  const std::vector<double> in = x;
  talvern::vexp(x.data(), x.data(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(bits(x[i]), bits(std::exp(in[i])));
}

}  // namespace
