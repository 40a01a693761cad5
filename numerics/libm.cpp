#include "numerics/libm.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <vector>

#if defined(__GLIBC__)
#include <dlfcn.h>
#endif

namespace talvern::libm {

using detail::Binary;
using detail::Unary;

namespace {

// The library's entry points, the routines std::exp, std::log and std::pow
// call (the casts only add the attribute that says so).
const Unary entry_exp = reinterpret_cast<Unary>(static_cast<double (*)(double)>(::exp));
const Unary entry_log = reinterpret_cast<Unary>(static_cast<double (*)(double)>(::log));
const Binary entry_pow =
    reinterpret_cast<Binary>(static_cast<double (*)(double, double)>(::pow));

}  // namespace

namespace detail {
Unary exp_fn = entry_exp;
Unary log_fn = entry_log;
Binary pow_fn = entry_pow;
}  // namespace detail

namespace {

std::atomic<Path> current{Path::library};

struct Direct {
  Unary exp = nullptr;
  Unary log = nullptr;
  Binary pow = nullptr;
};

// The wrapper-free routines of the given version, null where one is missing.
Direct lookup([[maybe_unused]] const char* version) {
  Direct d;
#if defined(__GLIBC__)
  auto find = [&](const char* name) { return dlvsym(RTLD_DEFAULT, name, version); };
  if (void* p = find("__exp_finite")) d.exp = std::bit_cast<Unary>(p);
  if (void* p = find("__log_finite")) d.log = std::bit_cast<Unary>(p);
  if (void* p = find("__pow_finite")) d.pow = std::bit_cast<Binary>(p);
#endif
  return d;
}

double as_double(std::uint64_t u) { return std::bit_cast<double>(u); }
std::uint64_t as_bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// SplitMix64: a fixed stream of bit patterns.
std::uint64_t next_bits(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A double of either sign with a random significand and a biased exponent
// in [lo, hi].
double random_double(std::uint64_t& s, std::uint64_t lo, std::uint64_t hi) {
  const std::uint64_t u = next_bits(s);
  const std::uint64_t e = lo + (u >> 52) % (hi - lo + 1);
  return as_double((u & 0x800fffffffffffffULL) | (e << 52));
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Values every routine must agree on: zeros, subnormals, the normal range's
// ends, infinities and NaNs of both signs and with payloads.
const std::vector<double>& special_values() {
  static const std::vector<double> v = {
      0.0, -0.0, 0x1p-1074, -0x1p-1074, 0x1p-1022, -0x1p-1022, 0x1.fffffffffffffp-1023,
      1.0, -1.0, 0x1.fffffffffffffp-1, 0x1.0000000000001p0, 2.0, 0.5, -2.0, -0.5, 3.0, -8.0,
      std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), inf, -inf, nan,
      -nan, std::numeric_limits<double>::signaling_NaN(), as_double(0x7ff8000000000123ULL),
      as_double(0xfff4000000000001ULL)};
  return v;
}

bool same_unary(Unary f, Unary entry, const std::vector<double>& a) {
  for (double x : a)
    if (as_bits(f(x)) != as_bits(entry(x))) return false;
  return true;
}

bool check_exp(Unary f) {
  std::vector<double> a = special_values();
  // Overflow, subnormal results and underflow to zero.
  for (double x : {709.782712893384, 709.7827128933841, 710.0, -708.3964185322641,
                   -708.3964185322642, -744.4400719213812, -745.1332191019411,
                   -745.1332191019412, -745.2, 800.0, -800.0, 0x1p-54, -0x1p-54, 512.0, -512.0})
    a.push_back(x);
  // The model's range (saturation curves, roughness lengths, stability
  // functions, compaction, permeability), then every exponent from 2^-60
  // to 2^10.
  for (int i = -20000; i <= 20000; i += 13) a.push_back(i * 0.0037);
  std::uint64_t s = 0xe4b;
  for (int i = 0; i < 3000; ++i) a.push_back(random_double(s, 0x3c3, 0x409));
  return same_unary(f, entry_exp, a);
}

bool check_log(Unary f) {
  std::vector<double> a = special_values();
  // Next to 1, where the routine takes its own path.
  for (int k = 1; k <= 60; ++k) {
    a.push_back(1.0 + std::ldexp(1.0, -k));
    a.push_back(1.0 - std::ldexp(1.0, -k));
  }
  // The model's range: Reynolds numbers, height ratios, temperatures.
  for (int i = 0; i <= 2000; ++i) a.push_back(std::exp(-14.0 + i * 0.0141));
  // Every exponent, both signs.
  std::uint64_t s = 0x10a;
  for (int i = 0; i < 3000; ++i) a.push_back(random_double(s, 0, 0x7fe));
  return same_unary(f, entry_log, a);
}

bool check_pow(Binary f) {
  std::vector<std::pair<double, double>> a;
  // Special bases against special and model exponents.
  const std::vector<double>& sv = special_values();
  std::vector<double> ys = sv;
  for (double y : {0.25, 1.0 / 3.0, 0.3333333432674408, 0.75, 2.0 / 3.0, 1.7, -1.15, 4.0, -3.0,
                   1e300, -1e300, 1075.0, -1075.0})
    ys.push_back(y);
  for (double x : sv)
    for (double y : ys) a.emplace_back(x, y);
  // Overflow and underflow edges.
  for (double x : {2.0, 10.0, 0.5, -2.0})
    for (double y : {1023.0, 1024.0, 1023.9999999, -1022.0, -1074.0, -1075.0, 308.25, -323.5})
      a.emplace_back(x, y);
  // The model's range: temperature depressions, liquid fractions and
  // fluxes to the fixed powers, conductivities to porosity powers.
  for (int i = 0; i <= 1000; ++i) {
    const double x = std::exp(-16.0 + i * 0.0231);
    for (double y : {0.3333333432674408, 1.0 / 3.0, 0.75, 2.0 / 3.0, 0.25, 1.7, -1.15, 4.0})
      a.emplace_back(x, y);
    a.emplace_back(2.29, i / 1000.0);
    a.emplace_back(0.25, i / 1000.0);
  }
  // Random bases of every exponent from 2^-60 to 2^20 with random powers
  // in (-8, 8), and negative bases with integer powers.
  std::uint64_t s = 0x90e;
  for (int i = 0; i < 3000; ++i) {
    const double x = std::fabs(random_double(s, 0x3c3, 0x413));
    const double y = random_double(s, 0x3c3, 0x401);
    a.emplace_back(x, y);
    a.emplace_back(-x, std::trunc(y * 8.0));
  }
  for (auto [x, y] : a)
    if (as_bits(f(x, y)) != as_bits(entry_pow(x, y))) return false;
  return true;
}

bool check(const Direct& d) {
  return d.exp != nullptr && d.log != nullptr && d.pow != nullptr && check_exp(d.exp) &&
         check_log(d.log) && check_pow(d.pow);
}

}  // namespace

bool selfcheck(const char* version) { return check(lookup(version)); }

Path select(Path wanted, const char* version) {
  Direct d;
  if (wanted == Path::direct) {
    d = lookup(version);
    if (!check(d)) {
      static std::atomic<bool> said{false};
      if (!said.exchange(true))
        std::cerr << "talvern: this C library has no exp, log and pow without error handling "
                     "that agree with its own; using its exp, log and pow\n";
      wanted = Path::library;
    }
  }
  if (wanted == Path::direct) {
    detail::exp_fn = d.exp;
    detail::log_fn = d.log;
    detail::pow_fn = d.pow;
  } else {
    detail::exp_fn = entry_exp;
    detail::log_fn = entry_log;
    detail::pow_fn = entry_pow;
  }
  current.store(wanted);
  return wanted;
}

Path path() { return current.load(); }

}  // namespace talvern::libm
