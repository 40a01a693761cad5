#include "structure/compact.h"

#include <cstddef>

// GCC 12's AVX-512 header fills vectors from a deliberately undefined one,
// which its uninitialised-use analysis reports in unoptimised builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "column/type_bits.h"
#include "numerics/simd_avx2.h"
#include "numerics/simd_avx512.h"
#include "numerics/vexp.h"

namespace talvern {

namespace {

// The rates of nodes lo..n one by one: the statement the vector kernels
// below follow operation for operation. x holds the exps of node lo + k at
// k, cnt + k and 2 cnt + k. ovbd runs top down, in node order.
void rates_plain(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
                 const StepCtl& st, const double* x, int cnt) {
  const int lo = c.nsoil + 1;
  double ovbd = 0.0;  // mass of node i and of every node above it (kg/m^2)
  for (int i = c.n; i >= lo; --i) {
    ovbd += c.mass(i);
    if (lt.lcode(c.ltype(i)) <= 1) {
      const int k = i - lo;
      compact_rate(c, pc, cfg, st, i, ovbd, x[k], x[cnt + k], x[2 * cnt + k]);
    }
  }
}

// The overburden of nodes lo..n at ovbd[i - lo]: the running sum from the
// top down, in node order.
void overburden(const Column& c, double* ovbd) {
  const int lo = c.nsoil + 1;
  double sum = 0.0;
  for (int i = c.n; i >= lo; --i) {
    sum += c.mass(i);
    ovbd[i - lo] = sum;
  }
}

// ---------------------------------------------------------------- AVX-512
// Eight nodes at a time; a last partial vector is masked (its lanes beyond
// the column are neither read nor written).

[[gnu::target("avx512f,avx2")]] inline __mmask8 live8(int i, int last) {
  return avx512::first_lanes8(last - i + 1);
}

[[gnu::target("avx512f,avx2")]] inline __m512d neg8(__m512d a) {
  return _mm512_castsi512_pd(
      _mm512_xor_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(_mm512_set1_pd(-0.0))));
}

// compact_exponents of nodes lo..n.
[[gnu::target("avx512f,avx2")]] void exponents8(const Column& c, const RunConfig& cfg, double* x,
                                                int cnt) {
  using namespace compact_coef;
  const int lo = c.nsoil + 1;
  const double *bi = c.bi.v.data(), *to = c.to.v.data(), *bdm = c.bdm.v.data();
  const __m512d vtf = _mm512_set1_pd(tfreeze), f115 = _mm512_set1_pd(1.15),
                rmax = _mm512_set1_pd(cfg.rhocmax), nc3 = _mm512_set1_pd(-c3),
                ndec = _mm512_set1_pd(-cdecay), vcvis = _mm512_set1_pd(cvis),
                vc4 = _mm512_set1_pd(c4);
  for (int i = lo; i <= c.n; i += 8) {
    const __mmask8 live = live8(i, c.n);
    const __m512d b = _mm512_maskz_loadu_pd(live, bi + i);
    const __m512d tdep = _mm512_sub_pd(vtf, _mm512_maskz_loadu_pd(live, to + i));
    // std::min(a, b) is (b < a) ? b : a, as the instruction takes it.
    const __m512d bd = _mm512_maskz_loadu_pd(live, bdm + i);
    const __m512d dmlim = _mm512_min_pd(rmax, _mm512_mul_pd(f115, bd));
    double* out = x + (i - lo);
    _mm512_mask_storeu_pd(out, live, _mm512_mul_pd(nc3, tdep));
    _mm512_mask_storeu_pd(out + cnt, live, _mm512_mul_pd(ndec, _mm512_sub_pd(b, dmlim)));
    _mm512_mask_storeu_pd(out + 2 * cnt, live,
                          neg8(_mm512_add_pd(_mm512_mul_pd(vcvis, tdep), _mm512_mul_pd(vc4, b))));
  }
  _mm256_zeroupper();
}

// compact_rate of the snow nodes among lo..n, with their overburden.
[[gnu::target("avx512f,avx2")]] void rates8(Column& c, unsigned snow_types, const PhysConst& pc,
                                            const RunConfig& cfg, const StepCtl& st,
                                            const double* x, int cnt, const double* ovbd) {
  using namespace compact_coef;
  const int lo = c.nsoil + 1, n = c.n;
  const double *bi = c.bi.v.data(), *blo = c.blo.v.data(), *ss = c.ss.v.data(),
               *bwo = c.bwo.v.data(), *fl = c.fl.v.data(), *flo = c.flo.v.data(),
               *udiv = c.udiv.v.data(), *dzo = c.dzo.v.data(), *dzcmp = c.dzcmp.v.data(),
               *bdm = c.bdm.v.data();
  const int *ltype = c.ltype.v.data(), *melt = c.melt.v.data();
  double* compr = c.compr.v.data();
  const __m512d one = _mm512_set1_pd(1.0), zero = _mm512_setzero_pd(),
                rhoi = _mm512_set1_pd(pc.rhoi), f115 = _mm512_set1_pd(1.15),
                rmax = _mm512_set1_pd(cfg.rhocmax), nc1 = _mm512_set1_pd(-c1),
                vc2 = _mm512_set1_pd(c2), wetlim = _mm512_set1_pd(blwet),
                eta0 = _mm512_set1_pd(cfg.Eta0), dto = _mm512_set1_pd(st.dto),
                collapse = _mm512_set1_pd(bicollapse);
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0);
  for (int i = lo; i <= n; i += 8) {
    const __mmask8 live = live8(i, n);
    const int k = i - lo;
    // Snow (layer code 1 or less) with a frame that can settle.
    const __m512i type = _mm512_maskz_loadu_epi32(live, ltype + i);
    const __mmask8 snow = static_cast<__mmask8>(_mm512_mask_test_epi32_mask(
        live, _mm512_srlv_epi32(_mm512_set1_epi32(static_cast<int>(snow_types)), type),
        _mm512_set1_epi32(1)));
    const __m512d b = _mm512_maskz_loadu_pd(live, bi + i);
    const __mmask8 frame = snow & static_cast<__mmask8>(~(
        _mm512_cmp_pd_mask(_mm512_maskz_loadu_pd(live, ss + i), one, _CMP_GE_OQ) |
        _mm512_cmp_pd_mask(b, rhoi, _CMP_GE_OQ)));

    // Destructive metamorphism.
    __m512d cr1 = _mm512_mul_pd(nc1, _mm512_maskz_loadu_pd(live, x + k));
    const __m512d bd = _mm512_maskz_loadu_pd(live, bdm + i);
    const __m512d dmlim = _mm512_min_pd(rmax, _mm512_mul_pd(f115, bd));
    cr1 = _mm512_mask_mul_pd(cr1, _mm512_cmp_pd_mask(b, dmlim, _CMP_GT_OQ), cr1,
                             _mm512_maskz_loadu_pd(live, x + cnt + k));
    const __m512d bl = _mm512_maskz_loadu_pd(live, blo + i);
    cr1 = _mm512_mask_mul_pd(cr1, _mm512_cmp_pd_mask(bl, wetlim, _CMP_GT_OQ), cr1, vc2);
    // Viscous settling.
    const __m512d cr2 = _mm512_div_pd(
        _mm512_mul_pd(neg8(_mm512_maskz_loadu_pd(live, ovbd + k)),
                      _mm512_maskz_loadu_pd(live, x + 2 * cnt + k)),
        eta0);
    // Melt collapse, in the melt zone only; lanes without it may divide by
    // zero and are discarded.
    const __mmask8 in_zone = static_cast<__mmask8>(_mm512_mask_cmpgt_epi32_mask(
        live, _mm512_maskz_loadu_epi32(live, melt + i), _mm512_setzero_si512()));
    __m512d cr3 = zero;
    if ((in_zone & frame) != 0) {
      const __m512d f = _mm512_maskz_loadu_pd(live, flo + i);
      const __m512d lost = _mm512_mul_pd(
          _mm512_mul_pd(_mm512_sub_pd(_mm512_maskz_loadu_pd(live, fl + i), f),
                        _mm512_maskz_loadu_pd(live, bwo + i)),
          _mm512_maskz_loadu_pd(live, dzo + i));
      const __m512d rate = _mm512_add_pd(
          _mm512_div_pd(lost, dto),
          _mm512_mul_pd(_mm512_sub_pd(one, f), _mm512_maskz_loadu_pd(live, udiv + i)));
      const __m512d bdz = _mm512_mul_pd(b, _mm512_maskz_loadu_pd(live, dzcmp + i));
      const __mmask8 top = static_cast<__mmask8>(_mm512_cmpeq_epi32_mask(
          _mm512_add_epi32(lanes, _mm512_set1_epi32(i)), _mm512_set1_epi32(n)));
      const __mmask8 melting = in_zone & _mm512_cmp_pd_mask(rate, zero, _CMP_GT_OQ) &
                               _mm512_cmp_pd_mask(bdz, zero, _CMP_GT_OQ) &
                               (_mm512_cmp_pd_mask(b, collapse, _CMP_LT_OQ) | top);
      cr3 = _mm512_maskz_div_pd(melting, neg8(rate), bdz);
    }
    _mm512_mask_storeu_pd(compr + i, frame, _mm512_add_pd(_mm512_add_pd(cr1, cr2), cr3));
  }
  _mm256_zeroupper();
}

// ---------------------------------------------------------------- AVX2
// Four nodes at a time, the same way.

[[gnu::target("avx2")]] inline __m256i live4(int i, int last) {
  return avx2::first_lanes64(last - i + 1);
}

[[gnu::target("avx2")]] inline __m128i live4_32(int i, int last) {
  return avx2::first_lanes32(last - i + 1);
}

[[gnu::target("avx2")]] inline __m256d load4(const double* p, __m256i live) {
  return _mm256_maskload_pd(p, live);
}

[[gnu::target("avx2")]] inline __m256d neg4(__m256d a) {
  return _mm256_xor_pd(a, _mm256_set1_pd(-0.0));
}

// A 32-bit lane mask widened to the 64-bit lanes of doubles.
[[gnu::target("avx2")]] inline __m256d wide4(__m128i m) {
  return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(m));
}

[[gnu::target("avx2")]] void exponents4(const Column& c, const RunConfig& cfg, double* x,
                                        int cnt) {
  using namespace compact_coef;
  const int lo = c.nsoil + 1;
  const double *bi = c.bi.v.data(), *to = c.to.v.data(), *bdm = c.bdm.v.data();
  const __m256d vtf = _mm256_set1_pd(tfreeze), f115 = _mm256_set1_pd(1.15),
                rmax = _mm256_set1_pd(cfg.rhocmax), nc3 = _mm256_set1_pd(-c3),
                ndec = _mm256_set1_pd(-cdecay), vcvis = _mm256_set1_pd(cvis),
                vc4 = _mm256_set1_pd(c4);
  for (int i = lo; i <= c.n; i += 4) {
    const __m256i live = live4(i, c.n);
    const __m256d b = load4(bi + i, live);
    const __m256d tdep = _mm256_sub_pd(vtf, load4(to + i, live));
    // std::min(a, b) is (b < a) ? b : a, as the instruction takes it.
    const __m256d dmlim = _mm256_min_pd(rmax, _mm256_mul_pd(f115, load4(bdm + i, live)));
    double* out = x + (i - lo);
    _mm256_maskstore_pd(out, live, _mm256_mul_pd(nc3, tdep));
    _mm256_maskstore_pd(out + cnt, live, _mm256_mul_pd(ndec, _mm256_sub_pd(b, dmlim)));
    _mm256_maskstore_pd(out + 2 * cnt, live,
                        neg4(_mm256_add_pd(_mm256_mul_pd(vcvis, tdep), _mm256_mul_pd(vc4, b))));
  }
  _mm256_zeroupper();
}

[[gnu::target("avx2")]] void rates4(Column& c, unsigned snow_types, const PhysConst& pc,
                                    const RunConfig& cfg, const StepCtl& st, const double* x,
                                    int cnt, const double* ovbd) {
  using namespace compact_coef;
  const int lo = c.nsoil + 1, n = c.n;
  const double *bi = c.bi.v.data(), *blo = c.blo.v.data(), *ss = c.ss.v.data(),
               *bwo = c.bwo.v.data(), *fl = c.fl.v.data(), *flo = c.flo.v.data(),
               *udiv = c.udiv.v.data(), *dzo = c.dzo.v.data(), *dzcmp = c.dzcmp.v.data(),
               *bdm = c.bdm.v.data();
  const int *ltype = c.ltype.v.data(), *melt = c.melt.v.data();
  double* compr = c.compr.v.data();
  const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd(),
                rhoi = _mm256_set1_pd(pc.rhoi), f115 = _mm256_set1_pd(1.15),
                rmax = _mm256_set1_pd(cfg.rhocmax), nc1 = _mm256_set1_pd(-c1),
                vc2 = _mm256_set1_pd(c2), wetlim = _mm256_set1_pd(blwet),
                eta0 = _mm256_set1_pd(cfg.Eta0), dto = _mm256_set1_pd(st.dto),
                collapse = _mm256_set1_pd(bicollapse);
  for (int i = lo; i <= n; i += 4) {
    const __m256i live = live4(i, n);
    const __m128i live32 = live4_32(i, n);
    const int k = i - lo;
    // Snow (layer code 1 or less) with a frame that can settle.
    const __m128i type = _mm_maskload_epi32(ltype + i, live32);
    const __m128i bit = _mm_and_si128(
        _mm_srlv_epi32(_mm_set1_epi32(static_cast<int>(snow_types)), type), _mm_set1_epi32(1));
    const __m256d snow = wide4(_mm_and_si128(live32, _mm_cmpeq_epi32(bit, _mm_set1_epi32(1))));
    const __m256d b = load4(bi + i, live);
    const __m256d frame = _mm256_andnot_pd(
        _mm256_or_pd(_mm256_cmp_pd(load4(ss + i, live), one, _CMP_GE_OQ),
                     _mm256_cmp_pd(b, rhoi, _CMP_GE_OQ)),
        snow);

    // Destructive metamorphism.
    __m256d cr1 = _mm256_mul_pd(nc1, load4(x + k, live));
    const __m256d dmlim = _mm256_min_pd(rmax, _mm256_mul_pd(f115, load4(bdm + i, live)));
    cr1 = _mm256_blendv_pd(cr1, _mm256_mul_pd(cr1, load4(x + cnt + k, live)),
                           _mm256_cmp_pd(b, dmlim, _CMP_GT_OQ));
    cr1 = _mm256_blendv_pd(cr1, _mm256_mul_pd(cr1, vc2),
                           _mm256_cmp_pd(load4(blo + i, live), wetlim, _CMP_GT_OQ));
    // Viscous settling.
    const __m256d evisc = load4(x + 2 * cnt + k, live);
    const __m256d cr2 = _mm256_div_pd(_mm256_mul_pd(neg4(load4(ovbd + k, live)), evisc), eta0);
    // Melt collapse, in the melt zone only; lanes without it may divide by
    // zero and are discarded.
    const __m128i flag = _mm_maskload_epi32(melt + i, live32);
    const __m256d in_zone = wide4(_mm_cmpgt_epi32(flag, _mm_setzero_si128()));
    __m256d cr3 = zero;
    if (_mm256_movemask_pd(_mm256_and_pd(in_zone, frame)) != 0) {
      const __m256d f = load4(flo + i, live);
      const __m256d lost = _mm256_mul_pd(
          _mm256_mul_pd(_mm256_sub_pd(load4(fl + i, live), f), load4(bwo + i, live)),
          load4(dzo + i, live));
      const __m256d drained = _mm256_mul_pd(_mm256_sub_pd(one, f), load4(udiv + i, live));
      const __m256d rate = _mm256_add_pd(_mm256_div_pd(lost, dto), drained);
      const __m256d bdz = _mm256_mul_pd(b, load4(dzcmp + i, live));
      const __m128i node = _mm_add_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(i));
      const __m128i top = _mm_cmpeq_epi32(node, _mm_set1_epi32(n));
      const __m256d melting = _mm256_and_pd(
          _mm256_and_pd(in_zone, _mm256_cmp_pd(rate, zero, _CMP_GT_OQ)),
          _mm256_and_pd(_mm256_cmp_pd(bdz, zero, _CMP_GT_OQ),
                        _mm256_or_pd(_mm256_cmp_pd(b, collapse, _CMP_LT_OQ), wide4(top))));
      cr3 = _mm256_and_pd(melting, _mm256_div_pd(neg4(rate), bdz));
    }
    _mm256_maskstore_pd(compr + i, _mm256_castpd_si256(frame),
                        _mm256_add_pd(_mm256_add_pd(cr1, cr2), cr3));
  }
  _mm256_zeroupper();
}

}  // namespace

void compact_column(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
                    const StepCtl& st, Isa isa) {
  const int lo = c.nsoil + 1;
  const int cnt = c.n - c.nsoil;
  if (cnt <= 0) return;
  // The arguments of node lo + k at k, cnt + k and 2 cnt + k, then their exps
  // in place.
  double x[3 * nd];
  double ovbd[nd];
  // The overburden's chain of additions first, so that the exps after it
  // need not wait for it.
  if (isa != Isa::generic) overburden(c, ovbd);
  switch (isa) {
    case Isa::avx512: exponents8(c, cfg, x, cnt); break;
    case Isa::avx2: exponents4(c, cfg, x, cnt); break;
    case Isa::generic:
      for (int k = 0; k < cnt; ++k)
        compact_exponents(c, cfg, lo + k, x[k], x[cnt + k], x[2 * cnt + k]);
      break;
  }
  vexp(x, x, 3 * static_cast<std::size_t>(cnt));
  if (isa == Isa::generic) {
    rates_plain(c, lt, pc, cfg, st, x, cnt);
    return;
  }
  const unsigned snow_types = type_bits(lt, [](int code) { return code <= 1; });
  if (isa == Isa::avx512)
    rates8(c, snow_types, pc, cfg, st, x, cnt, ovbd);
  else
    rates4(c, snow_types, pc, cfg, st, x, cnt, ovbd);
}

void compact_column(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
                    const StepCtl& st) {
  compact_column(c, lt, pc, cfg, st, kernel_isa());
}

}  // namespace talvern
