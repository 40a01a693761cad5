// Node loops on vectors of four doubles (AVX2): whole vectors load and store
// plainly, the last, partial one of a stretch with a mask, so that no lane
// reads or writes a node outside the stretch. For kernels compiled with
// [[gnu::target("avx2")]].
#pragma once

#include <immintrin.h>

#include <type_traits>

#include "column/state.h"
#include "numerics/simd_avx2.h"

namespace talvern::four {

// Nodes i..i+3, or for Part the first of them, those of the mask m.
template <bool Part>
struct Lanes {
  int i;
  __m256i m;
};

template <class L>
constexpr bool partial = std::is_same_v<std::decay_t<L>, Lanes<true>>;

template <bool Part>
[[gnu::target("avx2")]] inline __m256d load(const NodeArr<double>& x, const Lanes<Part>& l) {
  return avx2::load<Part>(x.v.data() + l.i, l.m);
}

template <bool Part>
[[gnu::target("avx2")]] inline void store(double* x, const Lanes<Part>& l, __m256d v) {
  avx2::store<Part>(x + l.i, l.m, v);
}

template <bool Part>
[[gnu::target("avx2")]] inline void store(NodeArr<double>& x, const Lanes<Part>& l, __m256d v) {
  store(x.v.data(), l, v);
}

// The lanes of the nodes that exist (all four of a whole vector).
template <bool Part>
[[gnu::target("avx2")]] inline __m256d valid(const Lanes<Part>& l) {
  if constexpr (Part) return _mm256_castsi256_pd(l.m);
  return _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
}

// Calls f(Lanes) for nodes a..b, four at a time.
template <class F>
[[gnu::target("avx2")]] inline void by_fours(int a, int b, F&& f) {
  int i = a;
  for (; i + 3 <= b; i += 4) f(Lanes<false>{i, __m256i{}});
  if (i <= b) f(Lanes<true>{i, avx2::first_lanes64(b - i + 1)});
}

}  // namespace talvern::four
