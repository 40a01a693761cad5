#include "heat/diffusion.h"

#include <cmath>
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
constexpr double vliq_wet = 0.019999999552965164;  // 0.02 held in single precision
constexpr double tref = 273.1600036621094;         // 273.16 K held in single precision

// The constants of the per-node terms.
struct Vapour {
  double lvrv, lsrv;    // latent heats over the gas constant of vapour (K)
  double cvwat, cvice;  // factors of the saturation vapour density (kg-K/m^3)
  double dvref;         // diffusivity at tref and the run's pressure (m^2/s)
};

// Vapour flux from node hi down to node lo through the face between them:
// the harmonic mean of the two diffusion terms over the distance of the
// centres, driven by the temperature difference.
double face_flux(double dvlo, double dvhi, double tlo, double thi, double dzlo, double dzhi) {
  return 2.0 * dvlo * dvhi * (thi - tlo) / (dzhi * dvlo + dzlo * dvhi);
}

// The plain loops, one node at a time: the statement of the formulas that
// the vector kernels below follow operation for operation.

// Argument of the saturation vapour density's exp of node i (first..n) at
// e[i - 1]: over water in a wet node, over ice otherwise.
void exponents_plain(const Column& c, const Vapour& v, int first, double* e) {
  for (int i = first; i <= c.n; ++i) {
    const double to = c.to(i);
    e[i - 1] = c.vliq(i) > vliq_wet ? -v.lvrv / to : -v.lsrv / to;
  }
}

// dvap and vstor of nodes first..n from the exps e.
void terms_plain(Column& c, const LayerTypes& lt, const Vapour& v, int first, const double* e) {
  for (int i = first; i <= c.n; ++i) {
    const int k = c.ltype(i);
    if (c.ss(i) >= 1.0 || c.por(i) <= 0.0 || lt.lcode(k) != 1) {
      // Saturated, solid or soil: no vapour moves through the node.
      c.dvap(i) = 0.0;
      c.vstor(i) = 0.0;
      continue;
    }
    const double to = c.to(i);
    const double q = to / tref;
    const double De = v.dvref * (q * q * q * q * q * q);
    const bool wet = c.vliq(i) > vliq_wet;
    const double cv = wet ? v.cvwat : v.cvice;
    const double lrv = wet ? v.lvrv : v.lsrv;
    // d(saturation vapour density)/dT
    const double s = cv * e[i - 1] * (lrv / to - 1.0) / (to * to);
    c.dvap(i) = De * s;
    c.vstor(i) = (c.epor(i) - c.vliq(i)) * s;
  }
}

// Each face between snow nodes carries one flux, from node i+1 down to
// node i: it is the upper-face flux of node i and the lower-face flux of
// node i+1, computed once. A node of positive dvap is snow (dvap is 0
// elsewhere). The lowest snow node exchanges no vapour with the soil, and
// a face with a node of zero dvap carries none (vflux of its lower node is
// left as it was).
void faces_plain(Column& c) {
  const int n = c.n;
  double qbelow = 0.0;  // flux through the lower face of node i
  for (int i = c.nsoil + 1; i <= n; ++i) {
    c.vdiv(i) = qbelow;
    qbelow = 0.0;
    if (i <= n - 1 && c.dvap(i) > 0.0 && c.dvap(i + 1) > 0.0) {
      const double q = face_flux(c.dvap(i), c.dvap(i + 1), c.to(i), c.to(i + 1), c.dzo(i),
                                 c.dzo(i + 1));
      c.vflux(i) = (std::abs(q) + std::abs(c.vdiv(i))) / 2.0;
      c.vdiv(i) -= q;
      qbelow = q;
    }
  }
}

// ---------------------------------------------------------------- AVX-512
// Eight nodes at a time; a last partial vector is masked (its lanes beyond
// the column are neither read nor written).

[[gnu::target("avx512f,avx2")]] inline __mmask8 live8(int i, int last) {
  return avx512::first_lanes8(last - i + 1);
}

[[gnu::target("avx512f,avx2")]] void exponents8(const Column& c, const Vapour& v, int first,
                                                double* e) {
  const double* to = c.to.v.data();
  const double* vliq = c.vliq.v.data();
  const __m512d nlv = _mm512_set1_pd(-v.lvrv), nls = _mm512_set1_pd(-v.lsrv);
  const __m512d wet_lim = _mm512_set1_pd(vliq_wet), one = _mm512_set1_pd(1.0);
  for (int i = first; i <= c.n; i += 8) {
    const __mmask8 live = live8(i, c.n);
    const __m512d t = _mm512_mask_loadu_pd(one, live, to + i);
    const __mmask8 wet = _mm512_cmp_pd_mask(_mm512_maskz_loadu_pd(live, vliq + i), wet_lim,
                                            _CMP_GT_OQ);
    _mm512_mask_storeu_pd(e + i - 1, live,
                          _mm512_div_pd(_mm512_mask_blend_pd(wet, nls, nlv), t));
  }
  _mm256_zeroupper();
}

[[gnu::target("avx512f,avx2")]] void terms8(Column& c, unsigned snow_types, const Vapour& v,
                                            int first, const double* e) {
  const double *to = c.to.v.data(), *vliq = c.vliq.v.data(), *ss = c.ss.v.data(),
               *por = c.por.v.data(), *epor = c.epor.v.data();
  const int* ltype = c.ltype.v.data();
  double *dvap = c.dvap.v.data(), *vstor = c.vstor.v.data();
  const __m512d one = _mm512_set1_pd(1.0), zero = _mm512_setzero_pd();
  const __m512d wet_lim = _mm512_set1_pd(vliq_wet), vtref = _mm512_set1_pd(tref);
  const __m512d dvref = _mm512_set1_pd(v.dvref), lvrv = _mm512_set1_pd(v.lvrv),
                lsrv = _mm512_set1_pd(v.lsrv), cvwat = _mm512_set1_pd(v.cvwat),
                cvice = _mm512_set1_pd(v.cvice);
  for (int i = first; i <= c.n; i += 8) {
    const __mmask8 live = live8(i, c.n);
    // Snow: a layer type of code 1.
    const __m512i k = _mm512_maskz_loadu_epi32(live, ltype + i);
    const __mmask8 snow = static_cast<__mmask8>(_mm512_mask_test_epi32_mask(
        live, _mm512_srlv_epi32(_mm512_set1_epi32(static_cast<int>(snow_types)), k),
        _mm512_set1_epi32(1)));
    const __m512d s_ = _mm512_maskz_loadu_pd(live, ss + i);
    const __m512d p = _mm512_maskz_loadu_pd(live, por + i);
    const __mmask8 none = _mm512_cmp_pd_mask(s_, one, _CMP_GE_OQ) |
                          _mm512_cmp_pd_mask(p, zero, _CMP_LE_OQ);
    const __mmask8 moves = snow & static_cast<__mmask8>(~none);

    const __m512d t = _mm512_mask_loadu_pd(one, live, to + i);
    const __m512d vl = _mm512_maskz_loadu_pd(live, vliq + i);
    const __m512d q = _mm512_div_pd(t, vtref);
    __m512d q6 = _mm512_mul_pd(q, q);
    q6 = _mm512_mul_pd(q6, q);
    q6 = _mm512_mul_pd(q6, q);
    q6 = _mm512_mul_pd(q6, q);
    q6 = _mm512_mul_pd(q6, q);
    const __m512d De = _mm512_mul_pd(dvref, q6);
    const __mmask8 wet = _mm512_cmp_pd_mask(vl, wet_lim, _CMP_GT_OQ);
    const __m512d cv = _mm512_mask_blend_pd(wet, cvice, cvwat);
    const __m512d lrv = _mm512_mask_blend_pd(wet, lsrv, lvrv);
    const __m512d ex = _mm512_maskz_loadu_pd(live, e + i - 1);
    const __m512d s = _mm512_div_pd(
        _mm512_mul_pd(_mm512_mul_pd(cv, ex), _mm512_sub_pd(_mm512_div_pd(lrv, t), one)),
        _mm512_mul_pd(t, t));
    const __m512d stor = _mm512_mul_pd(_mm512_sub_pd(_mm512_maskz_loadu_pd(live, epor + i), vl), s);
    _mm512_mask_storeu_pd(dvap + i, live, _mm512_maskz_mov_pd(moves, _mm512_mul_pd(De, s)));
    _mm512_mask_storeu_pd(vstor + i, live, _mm512_maskz_mov_pd(moves, stor));
  }
  _mm256_zeroupper();
}

[[gnu::target("avx512f,avx2")]] void faces8(Column& c) {
  const int n = c.n;
  const double *dvap = c.dvap.v.data(), *to = c.to.v.data(), *dzo = c.dzo.v.data();
  double *vdiv = c.vdiv.v.data(), *vflux = c.vflux.v.data();
  const __m512d zero = _mm512_setzero_pd(), two = _mm512_set1_pd(2.0);
  __m512d below = zero;  // the last lane: flux through the lower face of the first node
  for (int i = c.nsoil + 1; i <= n; i += 8) {
    const __mmask8 live = live8(i, n);
    const __mmask8 inner = live8(i, n - 1);  // nodes below the top one
    // Node i and node i+1 above it (at most the top face's slot, n+1).
    const __m512d dlo = _mm512_maskz_loadu_pd(live, dvap + i);
    const __m512d dhi = _mm512_maskz_loadu_pd(live, dvap + i + 1);
    const __mmask8 face = inner & _mm512_cmp_pd_mask(dlo, zero, _CMP_GT_OQ) &
                          _mm512_cmp_pd_mask(dhi, zero, _CMP_GT_OQ);
    const __m512d tlo = _mm512_maskz_loadu_pd(live, to + i);
    const __m512d thi = _mm512_maskz_loadu_pd(live, to + i + 1);
    const __m512d zlo = _mm512_maskz_loadu_pd(live, dzo + i);
    const __m512d zhi = _mm512_maskz_loadu_pd(live, dzo + i + 1);
    // face_flux; lanes without a face may divide by zero and are discarded.
    const __m512d q = _mm512_div_pd(
        _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(two, dlo), dhi), _mm512_sub_pd(thi, tlo)),
        _mm512_add_pd(_mm512_mul_pd(zhi, dlo), _mm512_mul_pd(zlo, dhi)));
    const __m512d up = _mm512_maskz_mov_pd(face, q);  // flux through the upper face
    // Lower-face flux of each node: the upper-face flux of the node below.
    const __m512d low = _mm512_castsi512_pd(
        _mm512_alignr_epi64(_mm512_castpd_si512(up), _mm512_castpd_si512(below), 7));
    below = up;
    const __m512d flux =
        _mm512_div_pd(_mm512_add_pd(_mm512_abs_pd(q), _mm512_abs_pd(low)), two);
    _mm512_mask_storeu_pd(vflux + i, face, flux);
    _mm512_mask_storeu_pd(vdiv + i, live, _mm512_mask_sub_pd(low, face, low, q));
  }
  _mm256_zeroupper();
}

// ---------------------------------------------------------------- AVX2
// Four nodes at a time, the same way.

[[gnu::target("avx2")]] inline __m256i live4(int i, int last) {
  return avx2::first_lanes64(last - i + 1);
}

[[gnu::target("avx2")]] inline __m256d load4(const double* p, __m256i live) {
  return _mm256_maskload_pd(p, live);
}

[[gnu::target("avx2")]] void exponents4(const Column& c, const Vapour& v, int first,
                                        double* e) {
  const double* to = c.to.v.data();
  const double* vliq = c.vliq.v.data();
  const __m256d nlv = _mm256_set1_pd(-v.lvrv), nls = _mm256_set1_pd(-v.lsrv);
  const __m256d wet_lim = _mm256_set1_pd(vliq_wet), one = _mm256_set1_pd(1.0);
  for (int i = first; i <= c.n; i += 4) {
    const __m256i live = live4(i, c.n);
    const __m256d t = _mm256_blendv_pd(one, load4(to + i, live), _mm256_castsi256_pd(live));
    const __m256d wet = _mm256_cmp_pd(load4(vliq + i, live), wet_lim, _CMP_GT_OQ);
    _mm256_maskstore_pd(e + i - 1, live, _mm256_div_pd(_mm256_blendv_pd(nls, nlv, wet), t));
  }
  _mm256_zeroupper();
}

[[gnu::target("avx2")]] void terms4(Column& c, unsigned snow_types, const Vapour& v, int first,
                                    const double* e) {
  const double *to = c.to.v.data(), *vliq = c.vliq.v.data(), *ss = c.ss.v.data(),
               *por = c.por.v.data(), *epor = c.epor.v.data();
  const int* ltype = c.ltype.v.data();
  double *dvap = c.dvap.v.data(), *vstor = c.vstor.v.data();
  const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  const __m256d wet_lim = _mm256_set1_pd(vliq_wet), vtref = _mm256_set1_pd(tref);
  const __m256d dvref = _mm256_set1_pd(v.dvref), lvrv = _mm256_set1_pd(v.lvrv),
                lsrv = _mm256_set1_pd(v.lsrv), cvwat = _mm256_set1_pd(v.cvwat),
                cvice = _mm256_set1_pd(v.cvice);
  for (int i = first; i <= c.n; i += 4) {
    const __m256i live = live4(i, c.n);
    // Snow: a layer type of code 1.
    const __m128i live32 = _mm_cmpgt_epi32(_mm_set1_epi32(c.n - i + 1), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i k = _mm_maskload_epi32(ltype + i, live32);
    const __m128i bit = _mm_and_si128(
        _mm_srlv_epi32(_mm_set1_epi32(static_cast<int>(snow_types)), k), _mm_set1_epi32(1));
    const __m256d snow = _mm256_castsi256_pd(
        _mm256_cvtepi32_epi64(_mm_and_si128(live32, _mm_cmpeq_epi32(bit, _mm_set1_epi32(1)))));
    const __m256d none = _mm256_or_pd(_mm256_cmp_pd(load4(ss + i, live), one, _CMP_GE_OQ),
                                      _mm256_cmp_pd(load4(por + i, live), zero, _CMP_LE_OQ));
    const __m256d moves = _mm256_andnot_pd(none, snow);

    const __m256d t = _mm256_blendv_pd(one, load4(to + i, live), _mm256_castsi256_pd(live));
    const __m256d vl = load4(vliq + i, live);
    const __m256d q = _mm256_div_pd(t, vtref);
    __m256d q6 = _mm256_mul_pd(q, q);
    q6 = _mm256_mul_pd(q6, q);
    q6 = _mm256_mul_pd(q6, q);
    q6 = _mm256_mul_pd(q6, q);
    q6 = _mm256_mul_pd(q6, q);
    const __m256d De = _mm256_mul_pd(dvref, q6);
    const __m256d wet = _mm256_cmp_pd(vl, wet_lim, _CMP_GT_OQ);
    const __m256d cv = _mm256_blendv_pd(cvice, cvwat, wet);
    const __m256d lrv = _mm256_blendv_pd(lsrv, lvrv, wet);
    const __m256d ex = load4(e + i - 1, live);
    const __m256d s = _mm256_div_pd(
        _mm256_mul_pd(_mm256_mul_pd(cv, ex), _mm256_sub_pd(_mm256_div_pd(lrv, t), one)),
        _mm256_mul_pd(t, t));
    const __m256d stor = _mm256_mul_pd(_mm256_sub_pd(load4(epor + i, live), vl), s);
    _mm256_maskstore_pd(dvap + i, live, _mm256_and_pd(moves, _mm256_mul_pd(De, s)));
    _mm256_maskstore_pd(vstor + i, live, _mm256_and_pd(moves, stor));
  }
  _mm256_zeroupper();
}

[[gnu::target("avx2")]] void faces4(Column& c) {
  const int n = c.n;
  const double *dvap = c.dvap.v.data(), *to = c.to.v.data(), *dzo = c.dzo.v.data();
  double *vdiv = c.vdiv.v.data(), *vflux = c.vflux.v.data();
  const __m256d zero = _mm256_setzero_pd(), two = _mm256_set1_pd(2.0);
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d below = zero;  // the last lane: flux through the lower face of the first node
  for (int i = c.nsoil + 1; i <= n; i += 4) {
    const __m256i live = live4(i, n);
    const __m256d inner = _mm256_castsi256_pd(live4(i, n - 1));  // nodes below the top one
    // Node i and node i+1 above it (at most the top face's slot, n+1).
    const __m256d dlo = load4(dvap + i, live);
    const __m256d dhi = load4(dvap + i + 1, live);
    const __m256d face = _mm256_and_pd(inner, _mm256_and_pd(_mm256_cmp_pd(dlo, zero, _CMP_GT_OQ),
                                                            _mm256_cmp_pd(dhi, zero, _CMP_GT_OQ)));
    const __m256d tlo = load4(to + i, live);
    const __m256d thi = load4(to + i + 1, live);
    const __m256d zlo = load4(dzo + i, live);
    const __m256d zhi = load4(dzo + i + 1, live);
    // face_flux; lanes without a face may divide by zero and are discarded.
    const __m256d q = _mm256_div_pd(
        _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(two, dlo), dhi), _mm256_sub_pd(thi, tlo)),
        _mm256_add_pd(_mm256_mul_pd(zhi, dlo), _mm256_mul_pd(zlo, dhi)));
    const __m256d up = _mm256_and_pd(face, q);  // flux through the upper face
    // Lower-face flux of each node: the upper-face flux of the node below.
    const __m256d low = _mm256_blend_pd(_mm256_permute4x64_pd(up, 0x93),
                                        _mm256_permute4x64_pd(below, 0x93), 0x1);
    below = up;
    const __m256d flux = _mm256_div_pd(
        _mm256_add_pd(_mm256_andnot_pd(sign, q), _mm256_andnot_pd(sign, low)), two);
    _mm256_maskstore_pd(vflux + i, _mm256_castpd_si256(face), flux);
    _mm256_maskstore_pd(vdiv + i, live, _mm256_blendv_pd(low, _mm256_sub_pd(low, q), face));
  }
  _mm256_zeroupper();
}

}  // namespace

void diffusion(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
               const SfcFlux& sf, Isa isa) {
  const TypeArr<double>& vfac = lt.vfac;
  const int n = c.n;
  const int nsoil = c.nsoil;
  const int ktop = c.ltype(n);

  if (n <= nsoil) {
    // Bare soil: only the exchange of the top node with the air.
    const double L = (c.vliq(n) > vliq_wet || c.t(n) > tfreeze) ? pc.lv : pc.ls;
    c.vdiv(n) = (sf.hlat == 0.0) ? 0.0 : -(sf.eao - sf.eso * vfac(ktop)) * sf.hlato / L;
    return;
  }

  // Diffusion and storage terms of every node. Below the lowest snow node no
  // vapour moves. Above it the saturation vapour density's exp is taken for
  // all nodes in one batch first; nodes that carry no vapour discard theirs.
  int first = 1;
  while (first <= nsoil && lt.lcode(c.ltype(first)) != 1) {
    c.dvap(first) = 0.0;
    c.vstor(first) = 0.0;
    ++first;
  }
  const unsigned snow_types = type_bits(lt, [](int code) { return code == 1; });
  const Vapour v{lt.lvrv, lt.lsrv, lt.cvwat, lt.cvice, (1000.0 / cfg.bp) * pc.dv0};
  double e[nd + 1];  // exp(-L/(rw T)) of node i at e[i - 1]
  switch (isa) {
    case Isa::avx512: exponents8(c, v, first, e); break;
    case Isa::avx2: exponents4(c, v, first, e); break;
    case Isa::generic: exponents_plain(c, v, first, e); break;
  }
  vexp(e + first - 1, e + first - 1, static_cast<std::size_t>(n - first + 1));
  switch (isa) {
    case Isa::avx512: terms8(c, snow_types, v, first, e); faces8(c); break;
    case Isa::avx2: terms4(c, snow_types, v, first, e); faces4(c); break;
    case Isa::generic: terms_plain(c, lt, v, first, e); faces_plain(c); break;
  }

  // Top node: vapour deposited from the air (negative when it sublimates).
  const double L = (c.vliq(n) > vliq_wet) ? pc.lv : pc.ls;
  const double q = (sf.eao - sf.eso * vfac(ktop)) * sf.hlato / L;
  c.vflux(n) = (std::abs(q) + std::abs(c.vdiv(n))) / 2.0;
  c.vdiv(n) -= q;
}

void diffusion(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
               const SfcFlux& sf) {
  diffusion(c, lt, pc, cfg, sf, kernel_isa());
}

}  // namespace talvern
