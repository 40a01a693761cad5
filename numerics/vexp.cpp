// The batched exp: glibc's exp algorithm (x86-64 build with FMA) evaluated
// in vector lanes. Element-wise arithmetic rounds the same in a lane as in a
// scalar register, so the lanes match the library as long as every
// operation, and every fusion into a multiply-add, is the library's: the
// comments give the scalar formula each step follows. The file is compiled
// without contraction, so no multiply-add appears that is not written.
#include "numerics/vexp.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

// GCC 12's AVX-512 header fills vectors from a deliberately undefined one,
// which its uninitialised-use analysis reports in unoptimised builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "numerics/exp_table.h"

namespace talvern {
namespace {

// exp(x) = 2^(k/128) exp(r), x = k ln2/128 + r, |r| <= ln2/256.
constexpr double inv_ln2_n = 0x1.71547652b82fep0 * 128;
constexpr double neg_ln2_hi_n = -0x1.62e42fefa0000p-8;
constexpr double neg_ln2_lo_n = -0x1.cf79abc9e3b3ap-47;
// Adding 1.5 2^52 rounds to an integer held in the low bits.
constexpr double shift = 0x1.8p52;
// exp(r) - 1 ~= r + C2 r^2 + C3 r^3 + C4 r^4 + C5 r^5.
constexpr double c2 = 0x1.ffffffffffdbdp-2;
constexpr double c3 = 0x1.555555555543cp-3;
constexpr double c4 = 0x1.55555cf172b91p-5;
constexpr double c5 = 0x1.1111167a4d017p-7;
// Top 12 bits of 2^-54 and of 512: below the first exp(x) rounds to 1 + x,
// from the second on the scale may leave the normal range.
constexpr std::uint32_t top_tiny = 0x3c9;
constexpr std::uint32_t top_big = 0x408;
constexpr std::uint32_t top_1024 = 0x409;

inline double as_double(std::uint64_t u) { return std::bit_cast<double>(u); }
inline std::uint64_t as_bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Results whose scale leaves the normal range (|x| in [512, 1024)): the
// scale is computed with its exponent moved into range and the result
// rescaled; below 1 (subnormal results) the sum is done in two parts so that
// the final rounding happens once.
[[gnu::target("fma")]] double exp_out_of_range(double tmp, std::uint64_t sbits,
                                               std::uint64_t ki) {
  if ((ki & 0x80000000u) == 0) {
    const double scale = as_double(sbits - (1009ULL << 52));
    return 0x1p1009 * __builtin_fma(scale, tmp, scale);
  }
  const double scale = as_double(sbits + (1022ULL << 52));
  const double st = tmp * scale;
  double y = scale + st;
  if (y < 1.0) {
    const double lo = scale - y + st;
    const double hi = 1.0 + y;
    const double lo2 = 1.0 - hi + y + lo;
    y = (lo2 + hi) - 1.0;
    if (y == 0.0) y = 0.0;
  }
  return 0x1p-1022 * y;
}

// One argument, every case; used for the lanes of a batch that need a
// special case and for the arguments that do not fill a vector.
[[gnu::target("fma")]] double exp_one(double x) {
  const std::uint64_t ix = as_bits(x);
  std::uint32_t abstop = (ix >> 52) & 0x7ff;
  if (abstop - top_tiny >= top_big - top_tiny) {
    if (abstop < top_tiny) return 1.0 + x;  // |x| < 2^-54, zeros included
    if (abstop >= top_1024) {
      if (ix == as_bits(-std::numeric_limits<double>::infinity())) return 0.0;
      if (abstop >= 0x7ff) return 1.0 + x;  // NaN, +inf
      return (ix >> 63) != 0 ? 0.0 : std::numeric_limits<double>::infinity();
    }
    abstop = 0;
  }
  // kd = round(x 128/ln2) via the shift, fused.
  double kd = __builtin_fma(x, inv_ln2_n, shift);
  const std::uint64_t ki = as_bits(kd);
  kd -= shift;
  // r = x + kd (-ln2/128), hi then lo part, both fused.
  double r = __builtin_fma(kd, neg_ln2_hi_n, x);
  r = __builtin_fma(kd, neg_ln2_lo_n, r);
  const std::uint64_t i = ki % 128;
  const double tail = as_double(exp_table::tail[i]);
  const std::uint64_t sbits = exp_table::scale[i] + (ki << 45);
  // tmp = tail + r + r2 (C2 + r C3) + r2 r2 (C4 + r C5), fused as the
  // library does.
  const double p23 = __builtin_fma(r, c3, c2);
  const double rt = r + tail;
  const double r2 = r * r;
  const double p45 = __builtin_fma(r, c5, c4);
  const double t = __builtin_fma(p23, r2, rt);
  const double tmp = __builtin_fma(r2 * r2, p45, t);
  if (abstop == 0) return exp_out_of_range(tmp, sbits, ki);
  const double scale = as_double(sbits);
  return __builtin_fma(scale, tmp, scale);
}

// exp of four arguments none of which needs a special case.
[[gnu::target("avx2,fma")]] inline __m256d exp4(__m256d vx) {
  const __m256d vshift = _mm256_set1_pd(shift);
  const auto* tail = reinterpret_cast<const long long*>(exp_table::tail);
  const auto* scale = reinterpret_cast<const long long*>(exp_table::scale);
  __m256d kd = _mm256_fmadd_pd(vx, _mm256_set1_pd(inv_ln2_n), vshift);
  const __m256i ki = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, vshift);
  __m256d r = _mm256_fmadd_pd(kd, _mm256_set1_pd(neg_ln2_hi_n), vx);
  r = _mm256_fmadd_pd(kd, _mm256_set1_pd(neg_ln2_lo_n), r);
  const __m256i i = _mm256_and_si256(ki, _mm256_set1_epi64x(127));
  const __m256d t_i = _mm256_castsi256_pd(_mm256_i64gather_epi64(tail, i, 8));
  const __m256i sbits = _mm256_add_epi64(_mm256_i64gather_epi64(scale, i, 8),
                                         _mm256_slli_epi64(ki, 45));
  const __m256d p23 = _mm256_fmadd_pd(r, _mm256_set1_pd(c3), _mm256_set1_pd(c2));
  const __m256d rt = _mm256_add_pd(r, t_i);
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d p45 = _mm256_fmadd_pd(r, _mm256_set1_pd(c5), _mm256_set1_pd(c4));
  const __m256d t = _mm256_fmadd_pd(p23, r2, rt);
  const __m256d tmp = _mm256_fmadd_pd(_mm256_mul_pd(r2, r2), p45, t);
  const __m256d s = _mm256_castsi256_pd(sbits);
  return _mm256_fmadd_pd(s, tmp, s);
}

// All ones in the lanes whose argument needs a special case.
[[gnu::target("avx2,fma")]] inline __m256i special4(__m256d vx) {
  const __m256i abstop = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(vx), 52),
                                          _mm256_set1_epi64x(0x7ff));
  return _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(top_tiny), abstop),
                         _mm256_cmpgt_epi64(abstop, _mm256_set1_epi64x(top_big - 1)));
}

[[gnu::target("avx2,fma")]] void exp_avx2(const double* x, double* y, std::size_t n) {
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m256d vx = _mm256_loadu_pd(x + j);
    const __m256i special = special4(vx);
    if (!_mm256_testz_si256(special, special)) {
      for (std::size_t k = j; k < j + 4; ++k) y[k] = exp_one(x[k]);
      continue;
    }
    _mm256_storeu_pd(y + j, exp4(vx));
  }
  if (j < n) {
    // The last one to three arguments in a masked vector; the lanes beyond
    // hold 1, an ordinary argument, and are neither read nor written.
    const __m256i live = _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(n - j)),
                                            _mm256_setr_epi64x(0, 1, 2, 3));
    const __m256d vx = _mm256_blendv_pd(_mm256_set1_pd(1.0), _mm256_maskload_pd(x + j, live),
                                        _mm256_castsi256_pd(live));
    const __m256i special = _mm256_and_si256(special4(vx), live);
    if (!_mm256_testz_si256(special, special)) {
      for (; j < n; ++j) y[j] = exp_one(x[j]);
    } else {
      _mm256_maskstore_pd(y + j, live, exp4(vx));
    }
  }
  // The rest of the program is SSE code: leave no upper halves dirty.
  _mm256_zeroupper();
}

// exp of eight arguments none of which needs a special case.
[[gnu::target("avx512f,avx2,fma")]] inline __m512d exp8(__m512d vx) {
  const __m512d vshift = _mm512_set1_pd(shift);
  __m512d kd = _mm512_fmadd_pd(vx, _mm512_set1_pd(inv_ln2_n), vshift);
  const __m512i ki = _mm512_castpd_si512(kd);
  kd = _mm512_sub_pd(kd, vshift);
  __m512d r = _mm512_fmadd_pd(kd, _mm512_set1_pd(neg_ln2_hi_n), vx);
  r = _mm512_fmadd_pd(kd, _mm512_set1_pd(neg_ln2_lo_n), r);
  const __m512i i = _mm512_and_si512(ki, _mm512_set1_epi64(127));
  const __m512d t_i = _mm512_castsi512_pd(_mm512_i64gather_epi64(i, exp_table::tail, 8));
  const __m512i sbits = _mm512_add_epi64(_mm512_i64gather_epi64(i, exp_table::scale, 8),
                                         _mm512_slli_epi64(ki, 45));
  const __m512d p23 = _mm512_fmadd_pd(r, _mm512_set1_pd(c3), _mm512_set1_pd(c2));
  const __m512d rt = _mm512_add_pd(r, t_i);
  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d p45 = _mm512_fmadd_pd(r, _mm512_set1_pd(c5), _mm512_set1_pd(c4));
  const __m512d t = _mm512_fmadd_pd(p23, r2, rt);
  const __m512d tmp = _mm512_fmadd_pd(_mm512_mul_pd(r2, r2), p45, t);
  const __m512d s = _mm512_castsi512_pd(sbits);
  return _mm512_fmadd_pd(s, tmp, s);
}

// The lanes whose argument needs a special case: abstop - top_tiny >=
// top_big - top_tiny, unsigned, as in the scalar test.
[[gnu::target("avx512f,avx2,fma")]] inline __mmask8 special8(__m512d vx) {
  const __m512i abstop = _mm512_and_si512(_mm512_srli_epi64(_mm512_castpd_si512(vx), 52),
                                          _mm512_set1_epi64(0x7ff));
  return _mm512_cmpge_epu64_mask(_mm512_sub_epi64(abstop, _mm512_set1_epi64(top_tiny)),
                                 _mm512_set1_epi64(top_big - top_tiny));
}

[[gnu::target("avx512f,avx2,fma")]] void exp_avx512(const double* x, double* y, std::size_t n) {
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m512d vx = _mm512_loadu_pd(x + j);
    if (special8(vx) != 0) {
      for (std::size_t k = j; k < j + 8; ++k) y[k] = exp_one(x[k]);
      continue;
    }
    _mm512_storeu_pd(y + j, exp8(vx));
  }
  if (j < n) {
    // The last one to seven arguments in a masked vector; the lanes beyond
    // hold 1, an ordinary argument, and are neither read nor written.
    const __mmask8 live = static_cast<__mmask8>((1u << (n - j)) - 1u);
    const __m512d vx = _mm512_mask_loadu_pd(_mm512_set1_pd(1.0), live, x + j);
    if ((special8(vx) & live) != 0) {
      for (; j < n; ++j) y[j] = exp_one(x[j]);
    } else {
      _mm512_mask_storeu_pd(y + j, live, exp8(vx));
    }
  }
  // The rest of the program is SSE code: leave no upper halves dirty.
  _mm256_zeroupper();
}

void exp_library(const double* x, double* y, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) y[j] = std::exp(x[j]);
}

using Kernel = void (*)(const double*, double*, std::size_t);

struct Isa {
  Kernel kernel;
  const char* name;
};

// Without FMA the algorithm above is not this library's, so the batched
// routine falls back to the library's exp argument by argument.
Isa detect() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma"))
    return {exp_avx512, "avx512"};
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    return {exp_avx2, "avx2"};
  return {exp_library, "scalar"};
}

std::atomic<const Isa*> chosen{nullptr};

const Isa& isa() {
  static const Isa detected = detect();
  const Isa* c = chosen.load(std::memory_order_relaxed);
  return c != nullptr ? *c : detected;
}

std::atomic<ExpPath> path{ExpPath::library};

// SplitMix64: a fixed stream of bit patterns for the self-check.
std::uint64_t next_bits(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::vector<double> selfcheck_arguments() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<double> a = {
      0.0, -0.0, 0x1p-1074, -0x1p-1074, 0x1p-1022, -0x1p-1022, 0x1p-54, -0x1p-54,
      0x1p-55, -0x1p-55, 0x1.fffffffffffffp-55, -0x1.fffffffffffffp-55, 1.0, -1.0,
      512.0, -512.0, 0x1.fffffffffffffp8, -0x1.fffffffffffffp8, 1024.0, -1024.0,
      0x1.fffffffffffffp9, -0x1.fffffffffffffp9,
      709.782712893384, 709.7827128933841, 709.7827128933840, 710.0,  // overflow edge
      -708.3964185322641, -708.3964185322642, -708.39641853226,       // subnormal results begin
      -744.4400719213812, -744.4400719213813, -745.1332191019411,     // last subnormals
      -745.1332191019412, -745.2, -800.0, 800.0, 1e300, -1e300,       // underflow to zero
      inf, -inf, std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::signaling_NaN(),
      as_double(0x7ff8000000000123ULL), as_double(0xfff4000000000001ULL)};
  // The table's boundaries: k ln2/128 and the midpoints between, with their
  // neighbours, over the normal range and into both special ranges.
  const double ln2_128 = 0x1.62e42fefa39efp-1 / 128;
  for (int k = -95500; k <= 91000; k += 101) {
    for (double h : {0.0, 0.5}) {
      const double b = (k + h) * ln2_128;
      a.push_back(b);
      a.push_back(std::nextafter(b, inf));
      a.push_back(std::nextafter(b, -inf));
    }
  }
  // The model's arguments: temperatures and densities in compaction,
  // saturation vapour density, permeability.
  for (int i = 0; i <= 4000; ++i) {
    a.push_back(-0.001 * i * 25.0);
    a.push_back(-6150.0 / (150.0 + 0.05 * i));
    a.push_back(-5420.0 / (150.0 + 0.05 * i));
  }
  // Bit patterns of every exponent from 2^-60 to 2^10, both signs.
  std::uint64_t s = 0x5eed;
  for (int i = 0; i < 8192; ++i) {
    const std::uint64_t u = next_bits(s);
    const std::uint64_t e = 0x3c3 + (u >> 52) % (0x409 - 0x3c3 + 1);
    a.push_back(as_double((u & 0x800fffffffffffffULL) | (e << 52)));
  }
  return a;
}

}  // namespace

void vexp_own(const double* x, double* y, std::size_t n) { isa().kernel(x, y, n); }

void vexp(const double* x, double* y, std::size_t n) {
  if (path.load(std::memory_order_relaxed) == ExpPath::own)
    isa().kernel(x, y, n);
  else
    exp_library(x, y, n);
}

bool vexp_selfcheck() {
  const std::vector<double> a = selfcheck_arguments();
  std::vector<double> y(a.size());
  // Every argument in two lane positions, and some in the scalar remainder.
  for (std::size_t off : {0, 5}) {
    vexp_own(a.data() + off, y.data() + off, a.size() - off);
    for (std::size_t i = off; i < a.size(); ++i)
      if (as_bits(y[i]) != as_bits(std::exp(a[i]))) return false;
  }
  return true;
}

ExpPath vexp_select(ExpPath wanted) {
  if (wanted == ExpPath::own && !vexp_selfcheck()) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      std::cerr << "talvern: this C library's exp differs from the batched exp on this "
                   "processor; using the library's exp\n";
    wanted = ExpPath::library;
  }
  path.store(wanted);
  return wanted;
}

ExpPath vexp_path() { return path.load(); }

const char* vexp_isa() { return isa().name; }

bool vexp_use_isa(const char* name) {
  static const Isa all[] = {{exp_avx512, "avx512"}, {exp_avx2, "avx2"}, {exp_library, "scalar"}};
  __builtin_cpu_init();
  const std::string n = name;
  const bool ok = n == "scalar" || (__builtin_cpu_supports("fma") &&
                                    (n == "avx2" ? __builtin_cpu_supports("avx2")
                                                 : n == "avx512" && __builtin_cpu_supports("avx512f")));
  if (!ok) return false;
  for (const Isa& i : all)
    if (n == i.name) chosen.store(&i);
  return true;
}

}  // namespace talvern
