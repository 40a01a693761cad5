// Compares the batched exp with the C library's exp, bit for bit, on many
// arguments: every special value, the table's boundaries, random arguments
// over the whole useful range and every exponent, dense sampling of the
// model's ranges, and optionally a file of arguments logged from a run
// (raw little-endian doubles when its name ends in .bin, else text, one per
// line, decimal or hexadecimal). Prints the counts and the first mismatches; exit
// status 1 when any result differs.
//   talvern_vexp_check [N_RANDOM (default 1e8)] [ARGUMENT_FILE] [ISA]
// ISA (avx512, avx2, scalar) forces one variant; by default the one the
// processor picks.
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "numerics/vexp.h"

namespace {

std::uint64_t checked = 0, failed = 0;

void check(const std::vector<double>& x) {
  std::vector<double> y(x.size());
  talvern::vexp_own(x.data(), y.data(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double want = std::exp(x[i]);
    if (std::bit_cast<std::uint64_t>(y[i]) != std::bit_cast<std::uint64_t>(want) &&
        ++failed <= 20)
      std::printf("differs: exp(%a) = %a, library %a\n", x[i], y[i], want);
  }
  checked += x.size();
}

}  // namespace

int main(int argc, char** argv) {
  const double n_random = argc > 1 ? std::atof(argv[1]) : 1e8;
  if (argc > 3 && !talvern::vexp_use_isa(argv[3])) {
    std::fprintf(stderr, "talvern_vexp_check: this processor has no %s\n", argv[3]);
    return 2;
  }
  std::printf("batched exp: %s; self-check %s\n", talvern::vexp_isa(),
              talvern::vexp_selfcheck() ? "passes" : "FAILS");
  std::mt19937_64 gen(7919);
  std::vector<double> x;
  x.reserve(1 << 20);
  auto flush = [&](bool force) {
    if (force || x.size() >= (1u << 20)) {
      check(x);
      x.clear();
    }
  };
  // Table boundaries k ln2/128 and midpoints, 8 neighbours each way, over
  // the whole range including both special ranges.
  const double step = std::log(2.0) / 128;
  for (int k = -96000; k <= 91000; ++k)
    for (double h : {0.0, 0.5}) {
      double b = (k + h) * step, lo = b, hi = b;
      x.push_back(b);
      for (int j = 0; j < 8; ++j) {
        lo = std::nextafter(lo, -1e9);
        hi = std::nextafter(hi, 1e9);
        x.push_back(lo);
        x.push_back(hi);
      }
      flush(false);
    }
  flush(true);
  const std::uint64_t boundaries = checked;
  // Every bit pattern class: all exponents of the argument (zeros,
  // subnormals, NaN payloads, infinities included), both signs.
  const std::uint64_t n = static_cast<std::uint64_t>(n_random);
  for (std::uint64_t i = 0; i < n / 4; ++i) {
    x.push_back(std::bit_cast<double>(gen()));
    flush(false);
  }
  for (std::uint64_t i = 0; i < n / 4; ++i) {
    const std::uint64_t u = gen();
    const std::uint64_t e = 0x3b0 + (u >> 52) % 0x60;  // 2^-79 .. 2^16
    x.push_back(std::bit_cast<double>((u & 0x800fffffffffffffULL) | (e << 52)));
    flush(false);
  }
  // Uniform over [-746, 710]: every finite, subnormal and overflowing result.
  std::uniform_real_distribution<double> all(-746.0, 710.0);
  for (std::uint64_t i = 0; i < n / 4; ++i) {
    x.push_back(all(gen));
    flush(false);
  }
  // The model's ranges: compaction's -c T and -c (rho - rho_lim) (0 to -40),
  // saturation vapour density -L/(R T) for T from 150 K to 330 K
  // (-41 to -16), permeability -0.0078 (rho + rho_dry) (0 to -16).
  std::uniform_real_distribution<double> temp(150.0, 330.0), neg(-41.0, 0.0);
  for (std::uint64_t i = 0; i < n / 4; ++i) {
    switch (i % 3) {
      case 0: x.push_back(-6150.0 / temp(gen)); break;
      case 1: x.push_back(-5420.0 / temp(gen)); break;
      default: x.push_back(neg(gen)); break;
    }
    flush(false);
  }
  flush(true);
  const std::uint64_t random = checked - boundaries;
  std::uint64_t from_file = 0;
  if (argc > 2 && std::string(argv[2]) != "-") {
    const std::string name = argv[2];
    const bool raw = name.size() > 4 && name.substr(name.size() - 4) == ".bin";
    std::ifstream in(name, raw ? std::ios::binary : std::ios::in);
    if (!in) {
      std::fprintf(stderr, "talvern_vexp_check: cannot read %s\n", argv[2]);
      return 2;
    }
    const std::uint64_t before = checked;
    if (raw) {
      for (double v; in.read(reinterpret_cast<char*>(&v), sizeof v);) {
        x.push_back(v);
        flush(false);
      }
    } else {
      for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        x.push_back(std::strtod(line.c_str(), nullptr));
        flush(false);
      }
    }
    flush(true);
    from_file = checked - before;
  }
  std::printf("table boundaries %" PRIu64 ", random %" PRIu64 ", from file %" PRIu64
              ": %" PRIu64 " arguments, %" PRIu64 " differ\n",
              boundaries, random, from_file, checked, failed);
  return failed == 0 ? 0 : 1;
}
