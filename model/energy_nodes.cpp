#include "model/energy_nodes.h"

#include <immintrin.h>

namespace talvern {

namespace {

constexpr double t0 = tfreeze_d;

// Lanes 0..m-1 of a vector of four (all four for m >= 4).
[[gnu::target("avx2")]] inline __m256i first_lanes(int m) {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(m), _mm256_setr_epi64x(0, 1, 2, 3));
}

[[gnu::target("avx2")]] inline __m256d load(const NodeArr<double>& x, int i, __m256i m) {
  return _mm256_maskload_pd(x.v.data() + i, m);
}

}  // namespace

[[gnu::target("avx2")]] void new_level_heats(const Column& c, const LayerTypes& lt,
                                             const PhysConst& pc, double* heat) {
  const __m256d vt0 = _mm256_set1_pd(t0), t0sq = _mm256_set1_pd(t0 * t0);
  const __m256d nlf = _mm256_set1_pd(-pc.lf), c39 = _mm256_set1_pd(3.9);
  const __m256d c133 = _mm256_set1_pd(13.3), cl = _mm256_set1_pd(pc.cl);
  for (int i = 1; i <= c.n; i += 4) {
    const __m256i m = first_lanes(c.n - i + 1);
    const __m256d T = load(c.t, i, m), bw = load(c.bw, i, m), bl = load(c.bl, i, m);
    const __m256d dz = load(c.dz, i, m);
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.ltype.v.data() + i));
    const __m256d cvdry = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), lt.cvdry.v.data(), k,
                                                   _mm256_castsi256_pd(m), 8);
    const __m256d dT = _mm256_sub_pd(T, vt0);
    const __m256d dry = _mm256_mul_pd(cvdry, dT);
    // -lf + 3.9 (T^2 - t0^2) - 13.3 (T - t0), per kg of ice; cl (T - t0) of liquid.
    const __m256d ice = _mm256_sub_pd(
        _mm256_add_pd(nlf, _mm256_mul_pd(c39, _mm256_sub_pd(_mm256_mul_pd(T, T), t0sq))),
        _mm256_mul_pd(c133, dT));
    const __m256d liquid = _mm256_mul_pd(cl, dT);
    const __m256d h = _mm256_mul_pd(
        dz, _mm256_add_pd(_mm256_add_pd(dry, _mm256_mul_pd(_mm256_sub_pd(bw, bl), ice)),
                          _mm256_mul_pd(bl, liquid)));
    _mm256_maskstore_pd(heat + i, m, h);
  }
  _mm256_zeroupper();
}

[[gnu::target("avx2")]] void linear_conversion(const Column& c, double dt, double ls, bool thin,
                                               double* tl, double* term, std::uint64_t* moved) {
  const int n = c.n;
  for (int w = 0; w <= n / 64 + 1; ++w) moved[w] = 0;
  const __m256d vdt = _mm256_set1_pd(dt), vls = _mm256_set1_pd(ls), one = _mm256_set1_pd(1.0);
  // The top node of a thin step keeps its temperature.
  const __m256i top = _mm256_set1_epi64x(thin ? n : 0);
  for (int i = 2; i <= n; i += 4) {
    const __m256i m = first_lanes(n - i + 1);
    const __m256i node = _mm256_add_epi64(_mm256_set1_epi64x(i), _mm256_setr_epi64x(0, 1, 2, 3));
    const __m128i melt4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.melt.v.data() + i));
    const __m256i melt = _mm256_cvtepi32_epi64(_mm_cmpgt_epi32(melt4, _mm_setzero_si128()));
    const __m256d T = load(c.t, i, m), dz = load(c.dz, i, m);
    __m256d lin = _mm256_and_pd(_mm256_castsi256_pd(melt),
                                _mm256_cmp_pd(load(c.bw, i, m), one, _CMP_GT_OQ));
    lin = _mm256_andnot_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(node, top)), lin);
    // T = toff + tfac x, x the liquid the conversion left less the old
    // liquid that stayed and what the net outflow took.
    const __m256d kept = _mm256_sub_pd(
        _mm256_mul_pd(load(c.blo, i, m), load(c.dzo, i, m)),
        _mm256_mul_pd(_mm256_mul_pd(load(c.udiv, i, m), load(c.dlf, i, m)), vdt));
    const __m256d x = _mm256_sub_pd(load(c.bl, i, m), _mm256_div_pd(kept, dz));
    const __m256d tlin = _mm256_add_pd(load(c.toff, i, m), _mm256_mul_pd(load(c.tfac, i, m), x));
    const __m256d t = _mm256_blendv_pd(T, tlin, lin);
    const __m256d d = _mm256_mul_pd(
        _mm256_sub_pd(_mm256_mul_pd(load(c.cdt, i, m), vdt),
                      _mm256_mul_pd(_mm256_mul_pd(vls, load(c.vstor, i, m)), dz)),
        _mm256_sub_pd(T, t));
    _mm256_maskstore_pd(tl + i, m, t);
    _mm256_maskstore_pd(term + i, m, d);
    const unsigned bits = static_cast<unsigned>(_mm256_movemask_pd(
        _mm256_and_pd(_mm256_cmp_pd(t, T, _CMP_NEQ_UQ), _mm256_castsi256_pd(m))));
    moved[i / 64] |= static_cast<std::uint64_t>(bits) << (i % 64);
    if (i % 64 > 60) moved[i / 64 + 1] |= static_cast<std::uint64_t>(bits) >> (64 - i % 64);
  }
  _mm256_zeroupper();
}

}  // namespace talvern
