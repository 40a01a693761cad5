// Loads and stores of 4 doubles or 4 ints for AVX2 kernels. A kernel's
// last, partial vector (Tail) touches only the lanes of its mask: it neither
// reads past the end of an array nor writes into the nodes after its own.
#pragma once

#include <immintrin.h>

namespace talvern::avx2 {

template <bool Tail>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d load(const double* p, __m256i m) {
  if constexpr (Tail) return _mm256_maskload_pd(p, m);
  return _mm256_loadu_pd(p);
}

template <bool Tail>
[[gnu::target("avx2"), gnu::always_inline]] inline void store(double* p, __m256i m, __m256d v) {
  if constexpr (Tail)
    _mm256_maskstore_pd(p, m, v);
  else
    _mm256_storeu_pd(p, v);
}

template <bool Tail>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i load(const int* p, __m128i m) {
  if constexpr (Tail) return _mm_maskload_epi32(p, m);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

template <bool Tail>
[[gnu::target("avx2"), gnu::always_inline]] inline void store(int* p, __m128i m, __m128i v) {
  if constexpr (Tail)
    _mm_maskstore_epi32(p, m, v);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The masks of the first min(rest, 4) lanes (rest >= 0), as 64-bit and as 32-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i first_lanes64(int rest) {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(rest), _mm256_setr_epi64x(0, 1, 2, 3));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i first_lanes32(int rest) {
  return _mm_cmpgt_epi32(_mm_set1_epi32(rest), _mm_setr_epi32(0, 1, 2, 3));
}

// A mask of 4 doubles (all bits of a lane set or clear) as 4 ints.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i narrow(__m256d m) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
      _mm256_castpd_si256(m), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
}

// The lanes of 4 ints equal to zero, as a mask of 4 doubles.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d is_zero(__m128i v) {
  return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(v, _mm_setzero_si128())));
}

}  // namespace talvern::avx2
