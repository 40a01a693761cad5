/*
 * Brings the column to its new level in a fixed order: net outflow and saved snow fields first,
 * then densities, thin flags, and last the ice heat capacity and melt flags. The layer runs are
 * found once and serve both the density step and the melt zones. Each node loop exists as a plain,
 * a 4-lane and an 8-lane kernel that must stay in step with one another, and the isa argument
 * selects among them.
 */
#include "step/new_level_update.h"

#include <immintrin.h>

#include <algorithm>

#include "numerics/simd_avx2.h"
#include "structure/density.h"
#include "structure/layer_runs.h"
#include "structure/nmelt.h"

namespace talvern {

namespace {

// ci and the melt flag of nodes a..b, whose melt zone is tlow..tup.
void ice_terms_run(Column& c, int a, int b, double tup, double tlow) {
  for (int i = a; i <= b; ++i) {
    c.ci(i) = ci_slope * c.t(i) - ci_offset;
    c.melt(i) = nmelt(c.t(i), tup, tlow);
  }
}

// Of the snow nodes a..b: fl and dzo kept before the densities change them,
// and the net liquid outflow over the step.
void snow_run(Column& c, int a, int b) {
  for (int i = a; i <= b; ++i) {
    c.flo(i) = c.fl(i);
    c.dzcmp(i) = c.dzo(i);
    // Face i + 1 lies above node i, so the last node reads entry n + 1 of u and uo. With uo 1 and
    // 3 and u 2 and 6 on the lower and upper faces, the result is (2 + 4) / 2 = 3.
    c.udiv(i) = ((c.uo(i + 1) - c.uo(i)) + (c.u(i + 1) - c.u(i))) / 2.0;
  }
}

// The same on 8 nodes at once; the last vector stores only its own lanes.
[[gnu::target("avx512f,avx512dq")]] void ice_terms_run_avx512(Column& c, int a, int b, double tup,
                                                              double tlow) {
  // data1() points at node 1, so the offset a - 1 puts lane 0 on node a.
  const double* t = c.t.data1() + (a - 1);
  double* ci = c.ci.data1() + (a - 1);
  int* melt = c.melt.data1() + (a - 1);
  const int len = b - a + 1;
  const __m512d slope = _mm512_set1_pd(ci_slope), offset = _mm512_set1_pd(ci_offset);
  const __m512d up = _mm512_set1_pd(tup), low = _mm512_set1_pd(tlow);
  const __m512i one = _mm512_set1_epi32(1);
  for (int j = 0; j < len; j += 8) {
    // With 3 nodes left the mask is (1 << 3) - 1 = 7, lanes 0 to 2. The other lanes are neither
    // read nor written, so nodes after b keep their values.
    const __mmask8 m = len - j >= 8 ? 0xff : static_cast<__mmask8>((1u << (len - j)) - 1);
    const __m512d tv = _mm512_maskz_loadu_pd(m, t + j);
    _mm512_mask_storeu_pd(ci + j, m, _mm512_sub_pd(_mm512_mul_pd(slope, tv), offset));
    // Both ends of the melt zone are inclusive. The comparisons are ordered, so a NaN temperature
    // gives flag 0.
    const __mmask8 zone =
        _mm512_cmp_pd_mask(tv, up, _CMP_LE_OQ) & _mm512_cmp_pd_mask(tv, low, _CMP_GE_OQ);
    _mm512_mask_storeu_epi32(melt + j, m, _mm512_maskz_mov_epi32(zone, one));
  }
}

[[gnu::target("avx512f,avx512dq")]] void snow_run_avx512(Column& c, int a, int b) {
  const double* uo = c.uo.data1() + (a - 1);
  const double* u = c.u.data1() + (a - 1);
  double* udiv = c.udiv.data1() + (a - 1);
  const double* fl = c.fl.data1() + (a - 1);
  const double* dzo = c.dzo.data1() + (a - 1);
  double* flo = c.flo.data1() + (a - 1);
  double* dzcmp = c.dzcmp.data1() + (a - 1);
  const int len = b - a + 1;
  // Halving is exact: x / 2 and x * 0.5 are the same number.
  const __m512d half = _mm512_set1_pd(0.5);
  for (int j = 0; j < len; j += 8) {
    const __mmask8 m = len - j >= 8 ? 0xff : static_cast<__mmask8>((1u << (len - j)) - 1);
    // The load shifted by one entry holds the upper faces of the same nodes, so neighbouring
    // vectors overlap in one face and the subtraction needs no shuffling.
    const __m512d dold =
        _mm512_sub_pd(_mm512_maskz_loadu_pd(m, uo + j + 1), _mm512_maskz_loadu_pd(m, uo + j));
    const __m512d dnew =
        _mm512_sub_pd(_mm512_maskz_loadu_pd(m, u + j + 1), _mm512_maskz_loadu_pd(m, u + j));
    _mm512_mask_storeu_pd(udiv + j, m, _mm512_mul_pd(_mm512_add_pd(dold, dnew), half));
    _mm512_mask_storeu_pd(flo + j, m, _mm512_maskz_loadu_pd(m, fl + j));
    _mm512_mask_storeu_pd(dzcmp + j, m, _mm512_maskz_loadu_pd(m, dzo + j));
  }
}

// On 4 nodes at once.
template <bool Tail>
[[gnu::target("avx2"), gnu::always_inline]] inline void ice_terms_4(const double* t, double* ci,
                                                                    int* melt, __m256i m64,
                                                                    __m128i m32, double tup,
                                                                    double tlow) {
  const __m256d tv = avx2::load<Tail>(t, m64);
  avx2::store<Tail>(ci, m64,
                    _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(ci_slope), tv),
                                  _mm256_set1_pd(ci_offset)));
  const __m256d zone = _mm256_and_pd(_mm256_cmp_pd(tv, _mm256_set1_pd(tup), _CMP_LE_OQ),
                                     _mm256_cmp_pd(tv, _mm256_set1_pd(tlow), _CMP_GE_OQ));
  // The comparison yields 64-bit lanes but melt holds 32-bit ints, hence the narrowing; the AND
  // turns an all-ones lane into 1.
  avx2::store<Tail>(melt, m32, _mm_and_si128(avx2::narrow(zone), _mm_set1_epi32(1)));
}

[[gnu::target("avx2")]] void ice_terms_run_avx2(Column& c, int a, int b, double tup, double tlow) {
  const double* t = c.t.data1() + (a - 1);
  double* ci = c.ci.data1() + (a - 1);
  int* melt = c.melt.data1() + (a - 1);
  const int len = b - a + 1;
  int j = 0;
  for (; j + 4 <= len; j += 4)
    ice_terms_4<false>(t + j, ci + j, melt + j, __m256i{}, __m128i{}, tup, tlow);
  // For 11 nodes the loop above covers 8 and leaves j = 8, so this call handles the last 3 under
  // masks. Full vectors pass zero masks, which the non-tail variant must therefore not use.
  if (j < len)
    ice_terms_4<true>(t + j, ci + j, melt + j, avx2::first_lanes64(len - j),
                      avx2::first_lanes32(len - j), tup, tlow);
}

// Here i is a node number, not an offset from the start of the run, so every pointer is taken at i
// - 1.
template <bool Tail>
[[gnu::target("avx2"), gnu::always_inline]] inline void snow_4(Column& c, int i, __m256i m) {
  const double* uo = c.uo.data1() + (i - 1);
  const double* u = c.u.data1() + (i - 1);
  const __m256d dold = _mm256_sub_pd(avx2::load<Tail>(uo + 1, m), avx2::load<Tail>(uo, m));
  const __m256d dnew = _mm256_sub_pd(avx2::load<Tail>(u + 1, m), avx2::load<Tail>(u, m));
  avx2::store<Tail>(c.udiv.data1() + (i - 1), m,
                    _mm256_mul_pd(_mm256_add_pd(dold, dnew), _mm256_set1_pd(0.5)));
  avx2::store<Tail>(c.flo.data1() + (i - 1), m, avx2::load<Tail>(c.fl.data1() + (i - 1), m));
  avx2::store<Tail>(c.dzcmp.data1() + (i - 1), m, avx2::load<Tail>(c.dzo.data1() + (i - 1), m));
}

[[gnu::target("avx2")]] void snow_run_avx2(Column& c, int a, int b) {
  int i = a;
  // For nodes 5..11 this takes 5..8 and stops at i = 9, leaving a tail of 11 - 9 + 1 = 3 nodes.
  for (; i + 3 <= b; i += 4) snow_4<false>(c, i, __m256i{});
  if (i <= b) snow_4<true>(c, i, avx2::first_lanes64(b - i + 1));
}

// Whether any of nodes 1..n is flagged for removal (idel 1), 16 or 8 flags at
// a time.
[[gnu::target("avx512f")]] bool any_removed_avx512(const Column& c) {
  // Entry 0 of the underlying vector is skipped, since node 1 sits at index 1.
  const int* idel = c.idel.v.data() + 1;
  const __m512i one = _mm512_set1_epi32(1);
  for (int j = 0; j < c.n; j += 16) {
    const int rest = c.n - j;
    const __mmask16 m = rest >= 16 ? 0xffff : static_cast<__mmask16>((1u << rest) - 1);
    if (_mm512_mask_cmpeq_epi32_mask(m, _mm512_maskz_loadu_epi32(m, idel + j), one) != 0)
      return true;
  }
  return false;
}

[[gnu::target("avx2")]] bool any_removed_avx2(const Column& c) {
  const int* idel = c.idel.v.data() + 1;
  const __m256i one = _mm256_set1_epi32(1);
  int j = 0;
  for (; j + 8 <= c.n; j += 8) {
    const __m256i flagged = _mm256_cmpeq_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idel + j)), one);
    // testz gives 1 only when every bit is zero, so its negation means at least one of the 8 flags
    // matched.
    if (!_mm256_testz_si256(flagged, flagged)) return true;
  }
  // The remaining nodes, at most 7, are tested singly, so nothing past node n is read.
  for (; j < c.n; ++j)
    if (idel[j] == 1) return true;
  return false;
}

// Only a filter for the flagging loop: a needless true costs one pass over the nodes, while a
// wrong false would leave removed nodes and their neighbours unflagged.
bool any_removed(const Column& c, Isa isa) {
  switch (isa) {
    case Isa::avx512:
      return any_removed_avx512(c);
    case Isa::avx2:
      return any_removed_avx2(c);
    case Isa::generic:
      break;
  }
  return true;  // the plain loop looks at every node itself
}

}  // namespace

void new_level_update(Column& c, const LayerTypes& lt, bool thintop, Isa isa) {
  const int n = c.n, nsoil = c.nsoil;
  // The minimum keeps the fill inside the column when it has fewer nodes than nsoil. The snow
  // kernels start at nsoil + 1, so together they set udiv of every node.
  std::fill(c.udiv.data1(), c.udiv.data1() + std::min(nsoil, n), 0.0);
  if (nsoil < n) {
    switch (isa) {
      case Isa::avx512:
        snow_run_avx512(c, nsoil + 1, n);
        break;
      case Isa::avx2:
        snow_run_avx2(c, nsoil + 1, n);
        break;
      case Isa::generic:
        snow_run(c, nsoil + 1, n);
        break;
    }
  }
  LayerRuns runs;
  layer_runs(c, runs, isa);
  density_new_column(c, lt, runs, isa);
  if (any_removed(c, isa)) {
    for (int i = 1; i <= n; ++i) {
      // Removal of node 4 marks nodes 4 and 3 as thin; node 1 has no node below it. Flags are only
      // raised here, so an ithin set earlier stays.
      if (c.idel(i) == 1) {
        c.ithin(i) = 1;
        if (i > 1) c.ithin(i - 1) = 1;
      }
    }
  }
  // Each run starts just after the previous one ends: with ends 3 and 9, the runs are nodes 1..3
  // and 4..9.
  for (int k = 1; k <= runs.count; ++k) {
    // A run of nodes of one layer type shares its melt zone.
    const int a = k == 1 ? 1 : runs.last(k - 1) + 1, b = runs.last(k);
    const double tup = lt.tthaw(c.ltype(a)), tlow = lt.tfrz(c.ltype(a));
    switch (isa) {
      case Isa::avx512:
        ice_terms_run_avx512(c, a, b, tup, tlow);
        break;
      case Isa::avx2:
        ice_terms_run_avx2(c, a, b, tup, tlow);
        break;
      case Isa::generic:
        ice_terms_run(c, a, b, tup, tlow);
        break;
    }
  }
  // Has to follow the loop above, which sets the top node's flag from its temperature alone and
  // would overwrite an earlier clearing.
  if (thintop) c.melt(n) = 0;
}

void new_level_update(Column& c, const LayerTypes& lt, bool thintop) {
  new_level_update(c, lt, thintop, kernel_isa());
}

}  // namespace talvern
