#include "model/energy_nodes.h"

#include "numerics/four_lanes.h"

namespace talvern {

using four::load;
using four::store;

namespace {

constexpr double t0 = tfreeze_d;

// The layer types of the four nodes (of the lanes of l only).
template <bool Part>
[[gnu::target("avx2")]] inline __m128i types(const Column& c, const four::Lanes<Part>& l) {
  const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.ltype.v.data() + l.i));
  if constexpr (!Part) return k;
  const __m256i even = _mm256_permutevar8x32_epi32(l.m, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0));
  return _mm_and_si128(k, _mm256_castsi256_si128(even));
}

// The heat capacities of the dry solids of the four nodes' layer types
// (types 0..5: the table held in two registers, lo = 0..3, hi = 4..5).
template <bool Part>
[[gnu::target("avx2")]] inline __m256d dry_capacity(const Column& c, const four::Lanes<Part>& l,
                                                    __m256d lo, __m256d hi) {
  const __m256i k = _mm256_cvtepi32_epi64(types(c, l));
  // Each double as two 32-bit halves: entry j is halves 2j and 2j+1.
  const __m256i two = _mm256_slli_epi64(_mm256_and_si256(k, _mm256_set1_epi64x(3)), 1);
  const __m256i idx =
      _mm256_or_si256(two, _mm256_slli_epi64(_mm256_add_epi64(two, _mm256_set1_epi64x(1)), 32));
  const __m256d a = _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(lo), idx));
  const __m256d b = _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(hi), idx));
  return _mm256_blendv_pd(a, b, _mm256_castsi256_pd(_mm256_cmpgt_epi64(k, _mm256_set1_epi64x(3))));
}

}  // namespace

[[gnu::target("avx2")]] void new_level_heats(const Column& c, const LayerTypes& lt,
                                             const PhysConst& pc, double* heat) {
  const __m256d vt0 = _mm256_set1_pd(t0), t0sq = _mm256_set1_pd(t0 * t0);
  const __m256d nlf = _mm256_set1_pd(-pc.lf), c39 = _mm256_set1_pd(3.9);
  const __m256d c133 = _mm256_set1_pd(13.3), cl = _mm256_set1_pd(pc.cl);
  static_assert(nlt == 5, "the table of dry heat capacities fills two registers");
  const __m256d lo = _mm256_loadu_pd(lt.cvdry.v.data());
  const __m256d hi = _mm256_setr_pd(lt.cvdry.v[4], lt.cvdry.v[5], 0.0, 0.0);
  four::by_fours(1, c.n, [&](const auto& l) __attribute__((target("avx2"))) {
    const __m256d T = load(c.t, l), bw = load(c.bw, l), bl = load(c.bl, l), dz = load(c.dz, l);
    // (Lanes beyond the column take entry 0 of the table, never used.)
    const __m256d cvdry = dry_capacity(c, l, lo, hi);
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
    store(heat, l, h);
  });
  _mm256_zeroupper();
}

[[gnu::target("avx2")]] void linear_conversion(const Column& c, double dt, double ls, bool thin,
                                               double* tl, double* term, std::uint64_t* moved) {
  const int n = c.n;
  for (int w = 0; w <= n / 64 + 1; ++w) moved[w] = 0;
  const __m256d vdt = _mm256_set1_pd(dt), vls = _mm256_set1_pd(ls), one = _mm256_set1_pd(1.0);
  // The top node of a thin step keeps its temperature.
  const __m256i top = _mm256_set1_epi64x(thin ? n : 0);
  four::by_fours(2, n, [&](const auto& l) __attribute__((target("avx2"))) {
    const int i = l.i;
    const __m256i node = _mm256_add_epi64(_mm256_set1_epi64x(i), _mm256_setr_epi64x(0, 1, 2, 3));
    const __m128i melt4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.melt.v.data() + i));
    const __m256i melt = _mm256_cvtepi32_epi64(_mm_cmpgt_epi32(melt4, _mm_setzero_si128()));
    const __m256d T = load(c.t, l);
    __m256d lin = _mm256_and_pd(_mm256_castsi256_pd(melt),
                                _mm256_cmp_pd(load(c.bw, l), one, _CMP_GT_OQ));
    lin = _mm256_and_pd(_mm256_andnot_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(node, top)), lin),
                        four::valid(l));
    // Nodes out of their melt zone keep t: only a temperature that is not a
    // number differs from itself.
    if (_mm256_movemask_pd(_mm256_or_pd(lin, _mm256_cmp_pd(T, T, _CMP_UNORD_Q))) == 0) return;
    // T = toff + tfac x, x the liquid the conversion left less the old
    // liquid that stayed and what the net outflow took.
    const __m256d dz = load(c.dz, l);
    const __m256d kept =
        _mm256_sub_pd(_mm256_mul_pd(load(c.blo, l), load(c.dzo, l)),
                      _mm256_mul_pd(_mm256_mul_pd(load(c.udiv, l), load(c.dlf, l)), vdt));
    const __m256d x = _mm256_sub_pd(load(c.bl, l), _mm256_div_pd(kept, dz));
    const __m256d tlin = _mm256_add_pd(load(c.toff, l), _mm256_mul_pd(load(c.tfac, l), x));
    const __m256d t = _mm256_blendv_pd(T, tlin, lin);
    const __m256d d = _mm256_mul_pd(
        _mm256_sub_pd(_mm256_mul_pd(load(c.cdt, l), vdt),
                      _mm256_mul_pd(_mm256_mul_pd(vls, load(c.vstor, l)), dz)),
        _mm256_sub_pd(T, t));
    store(tl, l, t);
    store(term, l, d);
    const unsigned bits = static_cast<unsigned>(_mm256_movemask_pd(
        _mm256_and_pd(_mm256_cmp_pd(t, T, _CMP_NEQ_UQ), four::valid(l))));
    moved[i / 64] |= static_cast<std::uint64_t>(bits) << (i % 64);
    if (i % 64 > 60) moved[i / 64 + 1] |= static_cast<std::uint64_t>(bits) >> (64 - i % 64);
  });
  _mm256_zeroupper();
}

}  // namespace talvern
