/*
 * Scans the layer types of nodes 1..n and records the node below each change of type. The three
 * kernels build the same list, and layer_runs picks one by isa, which the processor must support.
 * Node n has no upper neighbour to compare, so each kernel closes the last run after its scan; an
 * empty column gives count 0.
 */
#include "structure/layer_runs.h"

#include <immintrin.h>

namespace talvern {

namespace {

void runs_generic(const Column& c, LayerRuns& r) {
  int k = 0;
  for (int i = 1; i < c.n; ++i) {
    // Stored on every pass but kept only when k advances, which avoids a branch: types 1, 1, 2
    // store 1, overwrite it with 2, and the close adds 3.
    r.last.v[static_cast<std::size_t>(k + 1)] = i;
    k += c.ltype(i + 1) != c.ltype(i);
  }
  if (c.n >= 1) r.last(++k) = c.n;
  r.count = k;
}

// 16 nodes at once: the nodes whose upper neighbour has another type are
// stored in order, as a mask selects them.
[[gnu::target("avx512f")]] void runs_avx512(const Column& c, LayerRuns& r) {
  const int* lt = c.ltype.v.data();
  int* last = r.last.v.data();
  int k = 0;
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int i = 1; i < c.n; i += 16) {
    const int rest = c.n - i;  // nodes i.. with a neighbour above, at most 16 here
    // A short tail masks its lanes, so nothing past node n is read: rest = 3 gives binary 111.
    const __mmask16 m = rest >= 16 ? 0xffff : static_cast<__mmask16>((1u << rest) - 1);
    const __m512i below = _mm512_maskz_loadu_epi32(m, lt + i);
    const __m512i above = _mm512_maskz_loadu_epi32(m, lt + i + 1);
    const __mmask16 ends = _mm512_mask_cmpneq_epi32_mask(m, below, above);
    _mm512_mask_compressstoreu_epi32(last + k + 1, ends,
                                     _mm512_add_epi32(lanes, _mm512_set1_epi32(i)));
    k += __builtin_popcount(ends);
  }
  if (c.n >= 1) last[++k] = c.n;
  r.count = k;
}

// 8 nodes at once: the boundaries as bits, taken lowest first.
[[gnu::target("avx2")]] void runs_avx2(const Column& c, LayerRuns& r) {
  const int* lt = c.ltype.v.data();
  int* last = r.last.v.data();
  int k = 0;
  int i = 1;
  // The upper load reaches node i + 8, so that node must exist; the scalar loop takes the
  // remainder.
  for (; i + 8 <= c.n; i += 8) {
    const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lt + i));
    const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lt + i + 1));
    unsigned same = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(below, above))));
    for (unsigned ends = ~same & 0xffu; ends != 0; ends &= ends - 1)
      last[++k] = i + static_cast<int>(__builtin_ctz(ends));
  }
  for (; i < c.n; ++i)
    if (lt[i + 1] != lt[i]) last[++k] = i;
  if (c.n >= 1) last[++k] = c.n;
  r.count = k;
}

}  // namespace

void layer_runs(const Column& c, LayerRuns& runs, Isa isa) {
  switch (isa) {
    case Isa::avx512:
      runs_avx512(c, runs);
      break;
    case Isa::avx2:
      runs_avx2(c, runs);
      break;
    case Isa::generic:
      runs_generic(c, runs);
      break;
  }
}

}  // namespace talvern
