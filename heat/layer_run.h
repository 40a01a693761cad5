// The runs of nodes of one layer type that the heat routines' vector sweeps
// take one at a time.
#pragma once

#include <immintrin.h>

#include "column/state.h"

namespace talvern {

// The last node of the run of node first's layer type: the nodes from first
// up, at most to n, of that type. Eight nodes compared at a time (AVX2, which
// every processor that runs the AVX-512 kernels has as well).
[[gnu::target("avx2")]] inline int layer_run_last(const Column& c, int first) {
  const int* type = c.ltype.v.data();
  const int k = type[first];
  const __m256i kk = _mm256_set1_epi32(k);
  int i = first + 1;
  for (; i + 7 <= c.n; i += 8) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(type + i));
    const __m256 same = _mm256_castsi256_ps(_mm256_cmpeq_epi32(t, kk));
    const unsigned other = ~static_cast<unsigned>(_mm256_movemask_ps(same)) & 0xffu;
    if (other != 0) return i + __builtin_ctz(other) - 1;
  }
  for (; i <= c.n; ++i)
    if (type[i] != k) return i - 1;
  return c.n;
}

}  // namespace talvern
