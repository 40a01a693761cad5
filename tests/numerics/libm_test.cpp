// exp, log and pow without the library's wrappers: the same bits as the
// library's entry points on both paths, the wrapper-free routines taken
// where they exist, the entry points (said once) where they do not.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/libm.h"

namespace {

namespace libm = talvern::libm;

// Comparing bit patterns tells -0.0 from 0.0 and lets a NaN match itself, sign and payload
// included; == would do neither.
std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Arguments apart from the self-check's: the special values, the range
// edges, and a random stream of another seed.
std::vector<double> unary_arguments() {
  // The decimal pairs straddle the limits of exp: it overflows just above 709.7827 and rounds to
  // zero just below -745.1332. 0x1p-1074 and 0x1p-1022 are the smallest subnormal and the smallest
  // normal.
  std::vector<double> x = {0.0, -0.0, 0x1p-1074, 0x1p-1022, 1.0, -1.0, 1e-300, 709.78,
                           709.79, -745.13, -745.14, 1e308, inf, -inf, nan, -nan};
  std::mt19937_64 g(2027);
  std::uniform_real_distribution<double> model(-60.0, 60.0);
  std::uniform_int_distribution<int> e(-1074, 1023);
  for (int i = 0; i < 20000; ++i) {
    x.push_back(model(g));
    // The factor lies between 0.0625 and 1.9375, so these arguments are never negative and stay
    // finite even at 2^1023; at the lowest exponents they round to subnormals or zero.
    x.push_back(std::ldexp(1.0 + model(g) / 64.0, e(g)));
  }
  return x;
}

std::vector<std::pair<double, double>> pow_arguments() {
  std::vector<std::pair<double, double>> a;
  for (double x : {0.0, -0.0, 1.0, -1.0, 2.0, -2.0, 0.5, inf, -inf, nan})
    for (double y : {0.0, -0.0, 1.0, -1.0, 0.5, 3.0, -3.0, 1e300, inf, -inf, nan})
      a.emplace_back(x, y);
  std::mt19937_64 g(1969);
  // Bases are not negative and results stay below 300^4 = 8.1e9, so overflow, NaN and signed zeros
  // come from the grid above.
  std::uniform_real_distribution<double> base(0.0, 300.0), power(-4.0, 4.0);
  for (int i = 0; i < 20000; ++i) a.emplace_back(base(g), power(g));
  return a;
}

// Every result of both paths against the library's entry points.
class LibmPath : public ::testing::TestWithParam<libm::Path> {
 protected:
  // The chosen path outlives a test, so the default is put back for whichever test runs next.
  void TearDown() override { libm::select(); }
};

TEST_P(LibmPath, SameBitsAsTheLibrary) {
  libm::select(GetParam());
  int bad = 0;
  for (double x : unary_arguments()) {
    // bad rises only on a mismatch and is shared by all three functions: five failures at most are
    // printed, while the final check sees the full count.
    if (bits(libm::exp(x)) != bits(std::exp(x)) && ++bad <= 5)
      ADD_FAILURE() << std::hexfloat << "exp(" << x << ") = " << libm::exp(x);
    if (bits(libm::log(x)) != bits(std::log(x)) && ++bad <= 5)
      ADD_FAILURE() << std::hexfloat << "log(" << x << ") = " << libm::log(x);
  }
  for (auto [x, y] : pow_arguments())
    if (bits(libm::pow(x, y)) != bits(std::pow(x, y)) && ++bad <= 5)
      ADD_FAILURE() << std::hexfloat << "pow(" << x << ", " << y << ") = " << libm::pow(x, y);
  EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(Libm, LibmPath,
                         ::testing::Values(libm::Path::direct, libm::Path::library));

#if defined(__GLIBC__)
TEST(Libm, GlibcHasTheWrapperFreeRoutines) {
  EXPECT_TRUE(libm::selfcheck());
  EXPECT_EQ(libm::select(), libm::Path::direct);
  EXPECT_EQ(libm::path(), libm::Path::direct);
}
#endif

TEST(Libm, MissingRoutinesFallBackToTheLibraryOnce) {
  EXPECT_FALSE(libm::selfcheck("GLIBC_0.0"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(libm::select(libm::Path::direct, "GLIBC_0.0"), libm::Path::library);
  // The repeated request must add nothing to stderr, since the captured text is compared whole
  // with a single notice.
  EXPECT_EQ(libm::select(libm::Path::direct, "GLIBC_0.0"), libm::Path::library);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "talvern: this C library has no exp, log and pow without error handling that "
            "agree with its own; using its exp, log and pow\n");
  EXPECT_EQ(libm::path(), libm::Path::library);
  // A negative base with a fractional power gives NaN, as does the log of -1, so these compare the
  // NaN's bits.
  EXPECT_EQ(bits(libm::pow(-8.0, 1.0 / 3.0)), bits(std::pow(-8.0, 1.0 / 3.0)));
  EXPECT_EQ(bits(libm::log(-1.0)), bits(std::log(-1.0)));
  libm::select();
}

}  // namespace
