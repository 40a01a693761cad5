// density_new over the whole column: one straight sequence of operations per
// node (every branch's value computed, the one the branch takes chosen), run
// on 8 or 4 nodes at once where the processor has AVX-512 or AVX2. Lanes of
// a vector compute exactly what the scalar code computes: the same
// additions, multiplications and divisions on the same operands in the same
// order, no fused or reordered operation, comparisons that are false for NaN
// as C++'s are.
#include <immintrin.h>

#include <cmath>

#include "numerics/isa.h"
#include "numerics/libm.h"
#include "numerics/simd_avx2.h"
#include "structure/density.h"

namespace talvern {

namespace {

// density() on the new level for nodes a..b of one layer type, written so
// that every node takes the same straight sequence of operations: each
// branch's value is computed and the one the branch would take is chosen,
// with no jump the processor could mispredict and the divisions of
// successive nodes overlapping. Every chosen value comes
// from the same operations on the same operands as in density(); values of
// the branch not taken (a division by zero among them) are discarded. The
// liquid curve's check of a negative depression cannot fail here: a frozen
// node's depression is at least 1e-6 K. td13 of the frozen nodes of a type
// with bound water is set before, by the library's pow. This is the generic
// version and the statement of what the vector versions compute.
void density_new_run(Column& c, int a, int b, const DensityMaterial& mt) {
  const bool snow = mt.lcode < 2;
  const bool bound = mt.bwmin > 0.0;
  const double bwmin = mt.bwmin, abnd43 = mt.abnd43, afree = mt.afree, rhodry = mt.rhodry;
  const double vsolid = mt.vsolid;
  for (int i = a; i <= b; ++i) {
    const double t = c.t(i), bw = c.bw(i), bl = c.bl(i), dz = c.dz(i), ss = c.ss(i);
    const double mass = c.mass(i), por = c.por(i), ssr = c.ssr(i);

    // Phase.
    const int ipond = c.ipond(i), melt = c.melt(i), idel0 = c.idel(i);
    const double td13 = c.td13(i), bt0 = c.bt(i), vice0 = c.vice(i), vliq0 = c.vliq(i);
    const double epor0 = c.epor(i);
    const bool warm = t - tfreeze_d > -1e-6;
    const bool gone = warm & (ipond == 0) & snow;  // snow with no ice left
    const double td = tfreeze_d - t;
    const double x = afree * td;
    const double dlfx = 1.0 / (x * x + 1.0);
    const double dlf = x > 1000.0 ? 0.0 : dlfx;
    const double free = (bw - bwmin) * dlf;
    const double boundw = bwmin / (1.0 + abnd43 * td13 * td);
    const double curve = bound ? free + boundw : free;
    const double blf = melt == 0 ? curve : bl;  // liquid of a frozen node
    const double bl1 = warm ? bw : blf;
    const double flf = blf / bw;
    const double fl = warm ? 1.0 : (bw > 0.0 ? flf : 1.0);
    c.td(i) = warm ? 0.0 : td;
    c.td13(i) = warm ? 0.0 : td13;
    c.fl(i) = fl;
    c.dlf(i) = warm ? 1.0 : dlf;

    // Saturated: the pores are full and the water held decides the volume.
    const bool sat = (ss >= 1.0) & (bw > 0.0);
    const double bwmax = fbwmax(por);
    const double bw2 = sat ? bwmax : bw;
    const double dzsat = mass / bwmax;
    const double dz2 = sat ? dzsat : dz;
    const double bl2 = sat ? fl * bwmax : bl1;
    const double bi = bw2 - bl2;
    const double bt = sat ? bw2 + rhodry : bl2 + bi + rhodry;
    const double mass2 = sat ? mass : bt * dz;

    const double vice = bi / 917.0;
    const double vliqn = bl2 / 1000.0;
    const double vliq = bl2 < 1000.0 ? vliqn : vliq0;
    double pn = snow ? 1.0 - vice : 1.0 - vsolid;
    double en = snow ? pn : pn - vice;
    pn = pn > 1.0 ? 1.0 : pn;
    pn = pn < 0.0 ? 0.0 : pn;
    en = en > 1.0 ? 1.0 : en;
    en = en < 0.0 ? 0.0 : en;
    // fsat: the numerator of a wet node, or that of a dry one, over 1 - ssr.
    const double ssr1 = 1.0 - ssr;
    const double wetnum = bl2 / (1000.0 * pn) - ssr;
    const double num = (bl2 > 0.0) & (pn > 0.0) ? wetnum : -ssr;
    const double xs = num / ssr1;
    const double ssn = xs > 1.0 ? 1.0000001 : xs;

    // A melted-away node shrinks to nothing, its mass kept as liquid in a
    // vanishing thickness; its other fields stay as they were.
    const double bwg = mass / 1e-12;
    c.t(i) = gone ? tfreeze_d : t;
    c.dz(i) = gone ? 1e-12 : dz2;
    c.bw(i) = gone ? bwg : bw2;
    c.bl(i) = gone ? bwg : bl2;
    c.bi(i) = gone ? 0.0 : bi;
    c.bt(i) = gone ? bt0 : bt;
    c.mass(i) = gone ? mass : mass2;
    c.vice(i) = gone ? vice0 : vice;
    c.vliq(i) = gone ? vliq0 : vliq;
    c.por(i) = gone ? por : pn;
    c.epor(i) = gone ? epor0 : en;
    c.ss(i) = gone ? ss : ssn;
    c.idel(i) = gone ? 1 : idel0;
  }
}

// density_new_run on 8 nodes at once. Selections are masks: a field a
// branch leaves as it was is simply not stored in that lane, and the last,
// partial vector loads and stores only its own nodes.
[[gnu::target("avx512f,avx512dq")]] void density_new_run_avx512(Column& c, int a, int b,
                                                                const DensityMaterial& mt) {
  const int len = b - a + 1;
  const bool snow = mt.lcode < 2;
  const bool bound = mt.bwmin > 0.0;
  const __m512d bwmin = _mm512_set1_pd(mt.bwmin), abnd43 = _mm512_set1_pd(mt.abnd43);
  const __m512d afree = _mm512_set1_pd(mt.afree), rhodry = _mm512_set1_pd(mt.rhodry);
  const __m512d vsolid = _mm512_set1_pd(mt.vsolid);
  const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
  const __m512d tf = _mm512_set1_pd(tfreeze_d), c917 = _mm512_set1_pd(917.0);
  const __m512d c1000 = _mm512_set1_pd(1000.0);
  const __m512d sign = _mm512_set1_pd(-0.0);
  const __m512i izero = _mm512_setzero_si512(), ione = _mm512_set1_epi32(1);
  for (int j = 0; j < len; j += 8) {
    const __mmask8 m = len - j >= 8 ? 0xff : static_cast<__mmask8>((1u << (len - j)) - 1);
    const std::size_t i = static_cast<std::size_t>(a + j);
    const __m512d t = _mm512_maskz_loadu_pd(m, &c.t.v[i]);
    const __m512d bw = _mm512_maskz_loadu_pd(m, &c.bw.v[i]);
    const __m512d bl = _mm512_maskz_loadu_pd(m, &c.bl.v[i]);
    const __m512d dz = _mm512_maskz_loadu_pd(m, &c.dz.v[i]);
    const __m512d ss = _mm512_maskz_loadu_pd(m, &c.ss.v[i]);
    const __m512d mass = _mm512_maskz_loadu_pd(m, &c.mass.v[i]);
    const __m512d por = _mm512_maskz_loadu_pd(m, &c.por.v[i]);
    const __m512d ssr = _mm512_maskz_loadu_pd(m, &c.ssr.v[i]);
    const __m512d td13 = _mm512_maskz_loadu_pd(m, &c.td13.v[i]);
    const __m512i ipond = _mm512_maskz_loadu_epi32(m, &c.ipond.v[i]);
    const __m512i melt = _mm512_maskz_loadu_epi32(m, &c.melt.v[i]);

    // Phase.
    const __mmask8 warm =
        _mm512_cmp_pd_mask(_mm512_sub_pd(t, tf), _mm512_set1_pd(-1e-6), _CMP_GT_OQ);
    const __mmask8 gone =
        snow ? warm & static_cast<__mmask8>(_mm512_cmpeq_epi32_mask(ipond, izero)) : 0;
    const __m512d td = _mm512_sub_pd(tf, t);
    const __m512d x = _mm512_mul_pd(afree, td);
    const __m512d dlfx = _mm512_div_pd(one, _mm512_add_pd(_mm512_mul_pd(x, x), one));
    const __m512d dlf = _mm512_mask_blend_pd(
        _mm512_cmp_pd_mask(x, _mm512_set1_pd(1000.0), _CMP_GT_OQ), dlfx, zero);
    __m512d curve = _mm512_mul_pd(_mm512_sub_pd(bw, bwmin), dlf);
    if (bound) {
      const __m512d den = _mm512_add_pd(one, _mm512_mul_pd(_mm512_mul_pd(abnd43, td13), td));
      curve = _mm512_add_pd(curve, _mm512_div_pd(bwmin, den));
    }
    const __mmask8 melt0 = static_cast<__mmask8>(_mm512_cmpeq_epi32_mask(melt, izero));
    const __m512d blf = _mm512_mask_blend_pd(melt0, bl, curve);
    const __m512d bl1 = _mm512_mask_blend_pd(warm, blf, bw);
    const __mmask8 wet = _mm512_cmp_pd_mask(bw, zero, _CMP_GT_OQ);
    const __m512d fl = _mm512_mask_blend_pd(static_cast<__mmask8>(~warm & wet), one,
                                            _mm512_div_pd(blf, bw));
    _mm512_mask_storeu_pd(&c.td.v[i], m, _mm512_mask_blend_pd(warm, td, zero));
    _mm512_mask_storeu_pd(&c.td13.v[i], m & warm, zero);
    _mm512_mask_storeu_pd(&c.fl.v[i], m, fl);
    _mm512_mask_storeu_pd(&c.dlf.v[i], m, _mm512_mask_blend_pd(warm, dlf, one));

    // Saturated.
    const __mmask8 sat = _mm512_cmp_pd_mask(ss, one, _CMP_GE_OQ) & wet;
    const __m512d full =
        _mm512_add_pd(_mm512_mul_pd(c917, _mm512_sub_pd(one, por)), _mm512_mul_pd(c1000, por));
    const __m512d bwmax =
        _mm512_mask_blend_pd(_mm512_cmp_pd_mask(full, c1000, _CMP_GT_OQ), full, c1000);
    const __m512d bw2 = _mm512_mask_blend_pd(sat, bw, bwmax);
    const __m512d dz2 = _mm512_mask_blend_pd(sat, dz, _mm512_div_pd(mass, bwmax));
    const __m512d bl2 = _mm512_mask_blend_pd(sat, bl1, _mm512_mul_pd(fl, bwmax));
    const __m512d bi = _mm512_sub_pd(bw2, bl2);
    const __m512d bt = _mm512_mask_blend_pd(sat, _mm512_add_pd(_mm512_add_pd(bl2, bi), rhodry),
                                            _mm512_add_pd(bw2, rhodry));

    const __m512d vice = _mm512_div_pd(bi, c917);
    const __m512d vliq = _mm512_div_pd(bl2, c1000);
    __m512d pn = snow ? _mm512_sub_pd(one, vice) : _mm512_sub_pd(one, vsolid);
    __m512d en = snow ? pn : _mm512_sub_pd(pn, vice);
    pn = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(pn, one, _CMP_GT_OQ), pn, one);
    pn = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(pn, zero, _CMP_LT_OQ), pn, zero);
    en = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(en, one, _CMP_GT_OQ), en, one);
    en = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(en, zero, _CMP_LT_OQ), en, zero);
    const __m512d wetnum = _mm512_sub_pd(_mm512_div_pd(bl2, _mm512_mul_pd(c1000, pn)), ssr);
    const __mmask8 held =
        _mm512_cmp_pd_mask(bl2, zero, _CMP_GT_OQ) & _mm512_cmp_pd_mask(pn, zero, _CMP_GT_OQ);
    const __m512d num = _mm512_mask_blend_pd(held, _mm512_xor_pd(ssr, sign), wetnum);
    const __m512d xs = _mm512_div_pd(num, _mm512_sub_pd(one, ssr));
    const __m512d ssn = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(xs, one, _CMP_GT_OQ), xs,
                                             _mm512_set1_pd(1.0000001));

    // Melted away: the thickness and water change, the rest is kept.
    const __mmask8 kept = m & static_cast<__mmask8>(~gone);
    const __m512d bwg = _mm512_div_pd(mass, _mm512_set1_pd(1e-12));
    _mm512_mask_storeu_pd(&c.t.v[i], m & gone, tf);
    _mm512_mask_storeu_pd(&c.dz.v[i], m, _mm512_mask_blend_pd(gone, dz2, _mm512_set1_pd(1e-12)));
    _mm512_mask_storeu_pd(&c.bw.v[i], m, _mm512_mask_blend_pd(gone, bw2, bwg));
    _mm512_mask_storeu_pd(&c.bl.v[i], m, _mm512_mask_blend_pd(gone, bl2, bwg));
    _mm512_mask_storeu_pd(&c.bi.v[i], m, _mm512_mask_blend_pd(gone, bi, zero));
    _mm512_mask_storeu_pd(&c.bt.v[i], kept, bt);
    _mm512_mask_storeu_pd(&c.mass.v[i], kept & static_cast<__mmask8>(~sat), _mm512_mul_pd(bt, dz));
    _mm512_mask_storeu_pd(&c.vice.v[i], kept, vice);
    _mm512_mask_storeu_pd(&c.vliq.v[i], kept & _mm512_cmp_pd_mask(bl2, c1000, _CMP_LT_OQ), vliq);
    _mm512_mask_storeu_pd(&c.por.v[i], kept, pn);
    _mm512_mask_storeu_pd(&c.epor.v[i], kept, en);
    _mm512_mask_storeu_pd(&c.ss.v[i], kept, ssn);
    _mm512_mask_storeu_epi32(&c.idel.v[i], m & gone, ione);
  }
}

// density_new_run on the 4 nodes i..i+3 of a run (fewer in the Tail, the
// lanes of m64 / m32): every selection a blend.
template <bool Tail>
[[gnu::target("avx2"), gnu::always_inline]] inline void density_new_4(
    Column& c, std::size_t i, __m256i m64, __m128i m32, const DensityMaterial& mt) {
  const bool snow = mt.lcode < 2;
  const __m256d bwmin = _mm256_set1_pd(mt.bwmin), rhodry = _mm256_set1_pd(mt.rhodry);
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  const __m256d tf = _mm256_set1_pd(tfreeze_d), c917 = _mm256_set1_pd(917.0);
  const __m256d c1000 = _mm256_set1_pd(1000.0);
  const __m256d t = avx2::load<Tail>(&c.t.v[i], m64);
  const __m256d bw = avx2::load<Tail>(&c.bw.v[i], m64);
  const __m256d bl = avx2::load<Tail>(&c.bl.v[i], m64);
  const __m256d dz = avx2::load<Tail>(&c.dz.v[i], m64);
  const __m256d ss = avx2::load<Tail>(&c.ss.v[i], m64);
  const __m256d mass = avx2::load<Tail>(&c.mass.v[i], m64);
  const __m256d por = avx2::load<Tail>(&c.por.v[i], m64);
  const __m256d ssr = avx2::load<Tail>(&c.ssr.v[i], m64);
  const __m256d td13 = avx2::load<Tail>(&c.td13.v[i], m64);
  const __m256d bt0 = avx2::load<Tail>(&c.bt.v[i], m64);
  const __m256d vice0 = avx2::load<Tail>(&c.vice.v[i], m64);
  const __m256d vliq0 = avx2::load<Tail>(&c.vliq.v[i], m64);
  const __m256d epor0 = avx2::load<Tail>(&c.epor.v[i], m64);
  const __m128i ipond = avx2::load<Tail>(&c.ipond.v[i], m32);
  const __m128i melt = avx2::load<Tail>(&c.melt.v[i], m32);
  const __m128i idel0 = avx2::load<Tail>(&c.idel.v[i], m32);

  // Phase.
  const __m256d warm = _mm256_cmp_pd(_mm256_sub_pd(t, tf), _mm256_set1_pd(-1e-6), _CMP_GT_OQ);
  const __m256d gone = snow ? _mm256_and_pd(warm, avx2::is_zero(ipond)) : zero;
  const __m256d td = _mm256_sub_pd(tf, t);
  const __m256d x = _mm256_mul_pd(_mm256_set1_pd(mt.afree), td);
  const __m256d dlfx = _mm256_div_pd(one, _mm256_add_pd(_mm256_mul_pd(x, x), one));
  const __m256d dlf =
      _mm256_blendv_pd(dlfx, zero, _mm256_cmp_pd(x, _mm256_set1_pd(1000.0), _CMP_GT_OQ));
  __m256d curve = _mm256_mul_pd(_mm256_sub_pd(bw, bwmin), dlf);
  if (mt.bwmin > 0.0) {
    const __m256d den = _mm256_add_pd(
        one, _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(mt.abnd43), td13), td));
    curve = _mm256_add_pd(curve, _mm256_div_pd(bwmin, den));
  }
  const __m256d blf = _mm256_blendv_pd(bl, curve, avx2::is_zero(melt));
  const __m256d bl1 = _mm256_blendv_pd(blf, bw, warm);
  const __m256d wet = _mm256_cmp_pd(bw, zero, _CMP_GT_OQ);
  const __m256d fl = _mm256_blendv_pd(one, _mm256_div_pd(blf, bw), _mm256_andnot_pd(warm, wet));
  avx2::store<Tail>(&c.td.v[i], m64, _mm256_blendv_pd(td, zero, warm));
  avx2::store<Tail>(&c.td13.v[i], m64, _mm256_blendv_pd(td13, zero, warm));
  avx2::store<Tail>(&c.fl.v[i], m64, fl);
  avx2::store<Tail>(&c.dlf.v[i], m64, _mm256_blendv_pd(dlf, one, warm));

  // Saturated.
  const __m256d sat = _mm256_and_pd(_mm256_cmp_pd(ss, one, _CMP_GE_OQ), wet);
  const __m256d full =
      _mm256_add_pd(_mm256_mul_pd(c917, _mm256_sub_pd(one, por)), _mm256_mul_pd(c1000, por));
  const __m256d bwmax = _mm256_blendv_pd(full, c1000, _mm256_cmp_pd(full, c1000, _CMP_GT_OQ));
  const __m256d bw2 = _mm256_blendv_pd(bw, bwmax, sat);
  const __m256d dz2 = _mm256_blendv_pd(dz, _mm256_div_pd(mass, bwmax), sat);
  const __m256d bl2 = _mm256_blendv_pd(bl1, _mm256_mul_pd(fl, bwmax), sat);
  const __m256d bi = _mm256_sub_pd(bw2, bl2);
  const __m256d bt = _mm256_blendv_pd(_mm256_add_pd(_mm256_add_pd(bl2, bi), rhodry),
                                      _mm256_add_pd(bw2, rhodry), sat);
  const __m256d mass2 = _mm256_blendv_pd(_mm256_mul_pd(bt, dz), mass, sat);

  const __m256d vice = _mm256_div_pd(bi, c917);
  const __m256d vliq = _mm256_blendv_pd(vliq0, _mm256_div_pd(bl2, c1000),
                                        _mm256_cmp_pd(bl2, c1000, _CMP_LT_OQ));
  __m256d pn = snow ? _mm256_sub_pd(one, vice) : _mm256_sub_pd(one, _mm256_set1_pd(mt.vsolid));
  __m256d en = snow ? pn : _mm256_sub_pd(pn, vice);
  pn = _mm256_blendv_pd(pn, one, _mm256_cmp_pd(pn, one, _CMP_GT_OQ));
  pn = _mm256_blendv_pd(pn, zero, _mm256_cmp_pd(pn, zero, _CMP_LT_OQ));
  en = _mm256_blendv_pd(en, one, _mm256_cmp_pd(en, one, _CMP_GT_OQ));
  en = _mm256_blendv_pd(en, zero, _mm256_cmp_pd(en, zero, _CMP_LT_OQ));
  const __m256d wetnum = _mm256_sub_pd(_mm256_div_pd(bl2, _mm256_mul_pd(c1000, pn)), ssr);
  const __m256d held =
      _mm256_and_pd(_mm256_cmp_pd(bl2, zero, _CMP_GT_OQ), _mm256_cmp_pd(pn, zero, _CMP_GT_OQ));
  const __m256d num = _mm256_blendv_pd(_mm256_xor_pd(ssr, _mm256_set1_pd(-0.0)), wetnum, held);
  const __m256d xs = _mm256_div_pd(num, _mm256_sub_pd(one, ssr));
  const __m256d ssn =
      _mm256_blendv_pd(xs, _mm256_set1_pd(1.0000001), _mm256_cmp_pd(xs, one, _CMP_GT_OQ));

  // Melted away.
  const __m256d bwg = _mm256_div_pd(mass, _mm256_set1_pd(1e-12));
  avx2::store<Tail>(&c.t.v[i], m64, _mm256_blendv_pd(t, tf, gone));
  avx2::store<Tail>(&c.dz.v[i], m64, _mm256_blendv_pd(dz2, _mm256_set1_pd(1e-12), gone));
  avx2::store<Tail>(&c.bw.v[i], m64, _mm256_blendv_pd(bw2, bwg, gone));
  avx2::store<Tail>(&c.bl.v[i], m64, _mm256_blendv_pd(bl2, bwg, gone));
  avx2::store<Tail>(&c.bi.v[i], m64, _mm256_blendv_pd(bi, zero, gone));
  avx2::store<Tail>(&c.bt.v[i], m64, _mm256_blendv_pd(bt, bt0, gone));
  avx2::store<Tail>(&c.mass.v[i], m64, _mm256_blendv_pd(mass2, mass, gone));
  avx2::store<Tail>(&c.vice.v[i], m64, _mm256_blendv_pd(vice, vice0, gone));
  avx2::store<Tail>(&c.vliq.v[i], m64, _mm256_blendv_pd(vliq, vliq0, gone));
  avx2::store<Tail>(&c.por.v[i], m64, _mm256_blendv_pd(pn, por, gone));
  avx2::store<Tail>(&c.epor.v[i], m64, _mm256_blendv_pd(en, epor0, gone));
  avx2::store<Tail>(&c.ss.v[i], m64, _mm256_blendv_pd(ssn, ss, gone));
  avx2::store<Tail>(&c.idel.v[i], m32, _mm_blendv_epi8(idel0, _mm_set1_epi32(1), avx2::narrow(gone)));
}

[[gnu::target("avx2")]] void density_new_run_avx2(Column& c, int a, int b,
                                                  const DensityMaterial& mt) {
  std::size_t i = static_cast<std::size_t>(a);
  const std::size_t end = static_cast<std::size_t>(b) + 1;
  for (; i + 4 <= end; i += 4) density_new_4<false>(c, i, __m256i{}, __m128i{}, mt);
  if (i < end) {
    const int rest = static_cast<int>(end - i);
    density_new_4<true>(c, i, avx2::first_lanes64(rest), avx2::first_lanes32(rest), mt);
  }
}

}  // namespace

void density_new_column(Column& c, const LayerTypes& lt, const LayerRuns& runs, Isa isa) {
  for (int k = 1; k <= runs.count; ++k) {
    // A run of nodes of one layer type shares its material constants.
    const int a = k == 1 ? 1 : runs.last(k - 1) + 1, b = runs.last(k);
    const DensityMaterial mt = node_material(c, lt, a);
    if (mt.bwmin > 0.0) {
      for (int i = a; i <= b; ++i)
        if (!(c.t(i) - tfreeze_d > -1e-6))
          c.td13(i) = libm::pow(tfreeze_d - c.t(i), 0.3333333432674408);
    }
    switch (isa) {
      case Isa::avx512:
        density_new_run_avx512(c, a, b, mt);
        break;
      case Isa::avx2:
        density_new_run_avx2(c, a, b, mt);
        break;
      case Isa::generic:
        density_new_run(c, a, b, mt);
        break;
    }
  }
}

void density_new_column(Column& c, const LayerTypes& lt, Isa isa) {
  LayerRuns runs;
  layer_runs(c, runs, isa);
  density_new_column(c, lt, runs, isa);
}

void density_new_column(Column& c, const LayerTypes& lt) { density_new_column(c, lt, kernel_isa()); }

}  // namespace talvern
