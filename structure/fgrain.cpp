#include "structure/fgrain.h"

// GCC 12's AVX-512 header fills vectors from a deliberately undefined one,
// which its uninitialised-use analysis reports in unoptimised builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "column/type_bits.h"
#include "numerics/simd_avx2.h"
#include "numerics/simd_avx512.h"

namespace talvern {

namespace {
constexpr double dmax = 0.005;  // largest grain diameter (m)

// Nodes from..n one by one: the statement the vector kernels follow
// operation for operation (fgrain inlined).
void grains_plain(Column& c, const LayerTypes& lt, double g1, double g2, double dt, int from) {
  for (int i = from; i <= c.n; ++i) {
    if (lt.lcode(c.ltype(i)) > 1) continue;
    c.d(i) = fgrain(g1, g2, c.vflux(i), c.do_(i), c.vliq(i), dt);
    if (c.d(i) > dmax) c.d(i) = dmax;
  }
}

// The constants of fgrain, for the kernels.
constexpr double vliqdry = 0.0001;
constexpr double vliqwet = 0.09000000357627869;
constexpr double vfluxmax = 1e-6;

// Eight nodes at a time; a last partial vector is masked. A vector with a
// node of non-positive old diameter goes to the plain loop from its first
// node on, which stops the run at that node.
[[gnu::target("avx512f,avx2")]] void grains8(Column& c, const LayerTypes& lt, double g1,
                                             double g2, double dt) {
  const unsigned snow_types = type_bits(lt, [](int code) { return code <= 1; });
  const int n = c.n;
  const double *dold = c.do_.v.data(), *vflux = c.vflux.v.data(), *vliq = c.vliq.v.data();
  const int* ltype = c.ltype.v.data();
  double* d = c.d.v.data();
  const __m512d zero = _mm512_setzero_pd(), g1dt = _mm512_set1_pd(g1 * dt),
                g2dt = _mm512_set1_pd(g2 * dt), vmax = _mm512_set1_pd(vfluxmax),
                dry = _mm512_set1_pd(vliqdry), wet = _mm512_set1_pd(vliqwet),
                add = _mm512_set1_pd(0.05), sat = _mm512_set1_pd(0.14),
                lim = _mm512_set1_pd(dmax);
  for (int i = c.nsoil + 1; i <= n; i += 8) {
    const int left = n - i + 1;
    const __mmask8 live = avx512::first_lanes8(left);
    const __m512i type = _mm512_maskz_loadu_epi32(live, ltype + i);
    const __mmask8 snow = static_cast<__mmask8>(_mm512_mask_test_epi32_mask(
        live, _mm512_srlv_epi32(_mm512_set1_epi32(static_cast<int>(snow_types)), type),
        _mm512_set1_epi32(1)));
    const __m512d d0 = _mm512_maskz_loadu_pd(live, dold + i);
    if ((snow & _mm512_cmp_pd_mask(d0, zero, _CMP_LE_OQ)) != 0) {
      _mm256_zeroupper();
      grains_plain(c, lt, g1, g2, dt, i);
      return;
    }
    const __m512d vl = _mm512_maskz_loadu_pd(live, vliq + i);
    // std::min(a, b) is (b < a) ? b : a, as the instruction takes it.
    const __m512d flux = _mm512_min_pd(vmax, _mm512_abs_pd(_mm512_maskz_loadu_pd(live, vflux + i)));
    // Each branch of fgrain is dold + growth/dold: the growth is chosen, then
    // divided once.
    __m512d growth = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(vl, wet, _CMP_LT_OQ),
                                          _mm512_mul_pd(g2dt, sat),
                                          _mm512_mul_pd(g2dt, _mm512_add_pd(vl, add)));
    growth = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(vl, dry, _CMP_LT_OQ), growth,
                                  _mm512_mul_pd(g1dt, flux));
    __m512d g = _mm512_add_pd(d0, _mm512_div_pd(growth, d0));
    g = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(g, lim, _CMP_GT_OQ), g, lim);
    _mm512_mask_storeu_pd(d + i, snow, g);
  }
  _mm256_zeroupper();
}

// Four nodes at a time, the same way.
[[gnu::target("avx2")]] void grains4(Column& c, const LayerTypes& lt, double g1, double g2,
                                     double dt) {
  const unsigned snow_types = type_bits(lt, [](int code) { return code <= 1; });
  const int n = c.n;
  const double *dold = c.do_.v.data(), *vflux = c.vflux.v.data(), *vliq = c.vliq.v.data();
  const int* ltype = c.ltype.v.data();
  double* d = c.d.v.data();
  const __m256d zero = _mm256_setzero_pd(), g1dt = _mm256_set1_pd(g1 * dt),
                g2dt = _mm256_set1_pd(g2 * dt), vmax = _mm256_set1_pd(vfluxmax),
                dry = _mm256_set1_pd(vliqdry), wet = _mm256_set1_pd(vliqwet),
                add = _mm256_set1_pd(0.05), sat = _mm256_set1_pd(0.14),
                lim = _mm256_set1_pd(dmax), sign = _mm256_set1_pd(-0.0);
  for (int i = c.nsoil + 1; i <= n; i += 4) {
    const __m256i live = avx2::first_lanes64(n - i + 1);
    const __m128i live32 = avx2::first_lanes32(n - i + 1);
    const __m128i type = _mm_maskload_epi32(ltype + i, live32);
    const __m128i bit = _mm_and_si128(
        _mm_srlv_epi32(_mm_set1_epi32(static_cast<int>(snow_types)), type), _mm_set1_epi32(1));
    const __m256d snow = _mm256_castsi256_pd(
        _mm256_cvtepi32_epi64(_mm_and_si128(live32, _mm_cmpeq_epi32(bit, _mm_set1_epi32(1)))));
    const __m256d d0 = _mm256_maskload_pd(dold + i, live);
    if (_mm256_movemask_pd(_mm256_and_pd(snow, _mm256_cmp_pd(d0, zero, _CMP_LE_OQ))) != 0) {
      _mm256_zeroupper();
      grains_plain(c, lt, g1, g2, dt, i);
      return;
    }
    const __m256d vl = _mm256_maskload_pd(vliq + i, live);
    // std::min(a, b) is (b < a) ? b : a, as the instruction takes it.
    const __m256d flux =
        _mm256_min_pd(vmax, _mm256_andnot_pd(sign, _mm256_maskload_pd(vflux + i, live)));
    __m256d growth = _mm256_blendv_pd(_mm256_mul_pd(g2dt, sat),
                                      _mm256_mul_pd(g2dt, _mm256_add_pd(vl, add)),
                                      _mm256_cmp_pd(vl, wet, _CMP_LT_OQ));
    growth = _mm256_blendv_pd(growth, _mm256_mul_pd(g1dt, flux),
                              _mm256_cmp_pd(vl, dry, _CMP_LT_OQ));
    __m256d g = _mm256_add_pd(d0, _mm256_div_pd(growth, d0));
    g = _mm256_blendv_pd(g, lim, _mm256_cmp_pd(g, lim, _CMP_GT_OQ));
    _mm256_maskstore_pd(d + i, _mm256_castpd_si256(snow), g);
  }
  _mm256_zeroupper();
}

}  // namespace

void fgrain_column(Column& c, const LayerTypes& lt, double g1, double g2, double dt, Isa isa) {
  switch (isa) {
    case Isa::avx512: grains8(c, lt, g1, g2, dt); break;
    case Isa::avx2: grains4(c, lt, g1, g2, dt); break;
    case Isa::generic: grains_plain(c, lt, g1, g2, dt, c.nsoil + 1); break;
  }
}

void fgrain_column(Column& c, const LayerTypes& lt, double g1, double g2, double dt) {
  fgrain_column(c, lt, g1, g2, dt, kernel_isa());
}

}  // namespace talvern
