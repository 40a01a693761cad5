#include "step/old.h"

#include <immintrin.h>

namespace talvern {

namespace {

// The promotion one node at a time: what every kernel below does.
void promote_generic(Column& c, bool whole) {
  for (int i = 1; i <= c.n; ++i) {
    if (whole) {
      c.to(i) = c.t(i);
      c.bwo(i) = c.bw(i);
      c.uo(i) = c.u(i);
      c.u(i) = 0.0;
      c.dzdt(i) = 0.0;
      c.sso(i) = c.ss(i);
      c.dzo(i) = c.dz(i);
      c.blo(i) = c.bl(i);
      c.bbo(i) = c.bb(i);
      c.do_(i) = c.d(i);
      c.dest(i) = 0.0;
    }
    c.dmdt(i) = 0.0;
    c.sabso(i) = c.sabs(i);
    c.hliqo(i) = c.hliq(i);
  }
}

// The copies are a dozen streams of loads and stores with nothing between
// them: whole vectors of nodes, the last one masked so that no node beyond n
// is read or written.
[[gnu::target("avx512f"), gnu::always_inline]] inline void copy8(NodeArr<double>& to,
                                                                  NodeArr<double>& from, int i,
                                                                  __mmask8 m) {
  _mm512_mask_storeu_pd(to.data1() + i, m, _mm512_maskz_loadu_pd(m, from.data1() + i));
}

[[gnu::target("avx512f"), gnu::always_inline]] inline void zero8(NodeArr<double>& to, int i,
                                                                  __mmask8 m) {
  _mm512_mask_storeu_pd(to.data1() + i, m, _mm512_setzero_pd());
}

[[gnu::target("avx512f"), gnu::always_inline]] inline void promote8(Column& c, bool whole, int i,
                                                                     __mmask8 m) {
  if (whole) {
    copy8(c.to, c.t, i, m);
    copy8(c.bwo, c.bw, i, m);
    copy8(c.uo, c.u, i, m);
    zero8(c.u, i, m);
    zero8(c.dzdt, i, m);
    copy8(c.sso, c.ss, i, m);
    copy8(c.dzo, c.dz, i, m);
    copy8(c.blo, c.bl, i, m);
    copy8(c.bbo, c.bb, i, m);
    copy8(c.do_, c.d, i, m);
    zero8(c.dest, i, m);
  }
  zero8(c.dmdt, i, m);
  copy8(c.sabso, c.sabs, i, m);
  copy8(c.hliqo, c.hliq, i, m);
}

[[gnu::target("avx512f")]] void promote_avx512(Column& c, bool whole) {
  const int n = c.n;
  int i = 0;
  for (; i + 8 <= n; i += 8) promote8(c, whole, i, 0xFF);
  if (i < n) promote8(c, whole, i, static_cast<__mmask8>((1u << (n - i)) - 1));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void copy4(NodeArr<double>& to,
                                                               NodeArr<double>& from, int i,
                                                               __m256i m) {
  _mm256_maskstore_pd(to.data1() + i, m, _mm256_maskload_pd(from.data1() + i, m));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void zero4(NodeArr<double>& to, int i,
                                                               __m256i m) {
  _mm256_maskstore_pd(to.data1() + i, m, _mm256_setzero_pd());
}

[[gnu::target("avx2"), gnu::always_inline]] inline void promote4(Column& c, bool whole, int i,
                                                                  __m256i m) {
  if (whole) {
    copy4(c.to, c.t, i, m);
    copy4(c.bwo, c.bw, i, m);
    copy4(c.uo, c.u, i, m);
    zero4(c.u, i, m);
    zero4(c.dzdt, i, m);
    copy4(c.sso, c.ss, i, m);
    copy4(c.dzo, c.dz, i, m);
    copy4(c.blo, c.bl, i, m);
    copy4(c.bbo, c.bb, i, m);
    copy4(c.do_, c.d, i, m);
    zero4(c.dest, i, m);
  }
  zero4(c.dmdt, i, m);
  copy4(c.sabso, c.sabs, i, m);
  copy4(c.hliqo, c.hliq, i, m);
}

[[gnu::target("avx2")]] void promote_avx2(Column& c, bool whole) {
  const int n = c.n;
  int i = 0;
  for (; i + 4 <= n; i += 4) promote4(c, whole, i, _mm256_set1_epi64x(-1));
  if (i < n) {
    const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
    promote4(c, whole, i, _mm256_cmpgt_epi64(_mm256_set1_epi64x(n - i), lane));
  }
}

}  // namespace

void promote_nodes(Column& c, bool whole, StepIsa isa) {
  switch (isa) {
    case StepIsa::avx512:
      promote_avx512(c, whole);
      return;
    case StepIsa::avx2:
      promote_avx2(c, whole);
      return;
    case StepIsa::generic:
      promote_generic(c, whole);
      return;
  }
}

void old(Column& c, MetState& met, SfcFlux& sf, StepCtl& st) {
  const int n = c.n;
  if (st.init == 0) sf.sigt3o = sf.sigt3;
  promote_nodes(c, st.init == 0, step_isa());
  met.tprcpo = met.tprcp;
  met.prcpo = met.prcp;
  c.uo(n + 1) = c.u(n + 1);
  c.u(n + 1) = 0.0;
  met.tkairo = met.tkair;
  sf.eao = sf.ea;
  sf.eso = sf.es;
  met.wnspo = met.wnsp;
  met.qlio = met.qli;
  met.qsro = met.qsr;
  met.qsio = met.qsi;
  met.qsneto = met.qsnet;
  sf.qgrndo = sf.qgrnd;
  met.rhold = met.rh;
  sf.hseno = sf.hsen;
  sf.hlato = sf.hlat;
  met.snowrateo = met.snowrate;
  met.rainrateo = met.rainrate;
  sf.qlwneto = sf.qlwnet;
  sf.qseno = sf.qsen;
  sf.qlato = sf.qlat;
  sf.qprcpo = sf.qprcp;
  sf.qnboto = sf.qnbot;
  met.newday = 0;
  st.iwet = 0;
  st.inew = 0;
  met.ionset = 0;
  c.nold = n;
}

}  // namespace talvern
