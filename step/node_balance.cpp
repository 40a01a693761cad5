#include "step/node_balance.h"

#include "numerics/four_lanes.h"

namespace talvern {

namespace {

using four::load;
using four::store;

// A stretch of nodes a..b of one layer type, all of them above the soil or
// all of them in it: the layer type's constants are the same for every lane.
struct Stretch {
  int a, b;
  bool snow, hard, above;  // lcode 1, lcode > 1, above node nsoil
  double bwmin, abnd43, rhodry;
};

// The last node of the stretch that starts at node a: eight layer types
// compared at a time.
[[gnu::target("avx2")]] int stretch_end(const Column& c, int a, int last) {
  const int k = c.ltype(a);
  const int end = a <= c.nsoil && c.nsoil < last ? c.nsoil : last;
  const __m256i vk = _mm256_set1_epi32(k);
  int b = a + 1;
  for (; b + 7 <= end; b += 8) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.ltype.v.data() + b));
    const unsigned same = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(t, vk))));
    if (same != 0xffu) return b + __builtin_ctz(~same) - 1;
  }
  for (; b <= end; ++b)
    if (c.ltype(b) != k) return b - 1;
  return end;
}

template <class F>
void for_each_stretch(const Column& c, const LayerTypes& lt, int last, F&& f) {
  for (int a = 1; a <= last;) {
    const int k = c.ltype(a);
    const int b = stretch_end(c, a, last);
    f(Stretch{a, b, lt.lcode(k) == 1, lt.lcode(k) > 1, a > c.nsoil, lt.bwmin(k), lt.abnd43(k),
              lt.rhodry(k)});
    a = b + 1;
  }
}

// The mass_update loop's test, lane by lane: would the node be emptied, or
// stop on its depression? Operations as in the loop, in its order.
[[gnu::target("avx2")]] bool any_emptied(const Column& c, const Stretch& s, double dt,
                                         bool may_drain, double lf) {
  const __m256d vdt = _mm256_set1_pd(dt), zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0), vlf = _mm256_set1_pd(lf);
  const __m256d c78 = _mm256_set1_pd(7.8), c133 = _mm256_set1_pd(13.3);
  const __m256d tiny = _mm256_set1_pd(1e-7);
  const bool drain = may_drain && s.snow && s.above;
  __m256d hit = zero;
  four::by_fours(s.a, s.b, [&](const auto& l) __attribute__((target("avx2"))) {
    const __m256d wmass = _mm256_sub_pd(_mm256_mul_pd(load(c.bwo, l), load(c.dzo, l)),
                                        _mm256_mul_pd(vdt, load(c.dmdt, l)));
    const __m256d udiv = load(c.udiv, l);
    const __m256d vdiv = s.snow ? load(c.vdiv, l) : zero;
    const __m256d left = _mm256_sub_pd(wmass, _mm256_mul_pd(vdt, _mm256_add_pd(udiv, vdiv)));
    __m256d e = _mm256_cmp_pd(left, tiny, _CMP_LT_OQ);
    if (drain) {
      const __m256d to = load(c.to, l);
      const __m256d lhs = _mm256_mul_pd(
          _mm256_mul_pd(_mm256_mul_pd(vlf, _mm256_sub_pd(one, load(c.dlf, l))), vdt), udiv);
      const __m256d rhs =
          _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(c78, to), c133), to), left);
      e = _mm256_or_pd(e, _mm256_and_pd(_mm256_cmp_pd(udiv, zero, _CMP_GT_OQ),
                                        _mm256_cmp_pd(lhs, rhs, _CMP_GT_OQ)));
    }
    e = _mm256_or_pd(e, _mm256_cmp_pd(load(c.td, l), zero, _CMP_LT_OQ));
    hit = _mm256_or_pd(hit, _mm256_and_pd(e, four::valid(l)));
  });
  const bool any = _mm256_movemask_pd(hit) != 0;
  _mm256_zeroupper();
  return any;
}

// The loop's balance of a node that is not emptied: thickness, bulk water
// density, liquid (fliquid), total density and mass.
[[gnu::target("avx2")]] void balance(Column& c, const Stretch& s, double dt) {
  const __m256d vdt = _mm256_set1_pd(dt), zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0), water = _mm256_set1_pd(1000.0);
  const __m256d bwmin = _mm256_set1_pd(s.bwmin), abnd43 = _mm256_set1_pd(s.abnd43);
  const __m256d rhodry = _mm256_set1_pd(s.rhodry);
  const bool bound = s.bwmin > 0.0;
  four::by_fours(s.a, s.b, [&](const auto& l) __attribute__((target("avx2"))) {
    const __m256d dzo = load(c.dzo, l);
    __m256d wmass =
        _mm256_sub_pd(_mm256_mul_pd(load(c.bwo, l), dzo), _mm256_mul_pd(vdt, load(c.dmdt, l)));
    wmass = _mm256_sub_pd(wmass, _mm256_mul_pd(vdt, load(c.udiv, l)));
    wmass = _mm256_sub_pd(wmass, _mm256_mul_pd(vdt, s.snow ? load(c.vdiv, l) : zero));
    const __m256d open = _mm256_and_pd(_mm256_cmp_pd(load(c.por, l), zero, _CMP_GT_OQ),
                                       _mm256_cmp_pd(load(c.ss, l), one, _CMP_LT_OQ));
    __m256d dz = _mm256_add_pd(_mm256_mul_pd(vdt, load(c.dzdt, l)), dzo);
    dz = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(vdt, load(c.compr, l)), one), dz);
    // Never denser than water: std::max(dz, wmass / 1000).
    const __m256d dense = _mm256_div_pd(wmass, water);
    dz = _mm256_blendv_pd(dz, dense, _mm256_cmp_pd(dz, dense, _CMP_LT_OQ));
    // Closed or saturated nodes keep their thickness and density.
    const __m256d bw = _mm256_blendv_pd(load(c.bw, l), _mm256_div_pd(wmass, dz), open);
    dz = _mm256_blendv_pd(load(c.dz, l), dz, open);
    __m256d bl = _mm256_mul_pd(_mm256_sub_pd(bw, bwmin), load(c.dlf, l));
    if (bound) {
      const __m256d f =
          _mm256_add_pd(one, _mm256_mul_pd(_mm256_mul_pd(abnd43, load(c.td13, l)), load(c.td, l)));
      bl = _mm256_add_pd(bl, _mm256_div_pd(bwmin, f));
    }
    const __m256d bt = _mm256_add_pd(bw, rhodry);
    store(c.bw, l, bw);
    store(c.dz, l, dz);
    store(c.bl, l, bl);
    store(c.bt, l, bt);
    store(c.mass, l, _mm256_mul_pd(bt, dz));
  });
  _mm256_zeroupper();
}

}  // namespace

bool balance_below_top(Column& c, const LayerTypes& lt, double dt, bool may_drain, double lf) {
  __builtin_cpu_init();
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const int last = c.n - 1;
  if (!avx2 || last < 1) return false;
  bool emptied = false;
  for_each_stretch(c, lt, last, [&](const Stretch& s) {
    emptied = emptied || any_emptied(c, s, dt, may_drain, lf);
  });
  if (emptied) return false;
  for_each_stretch(c, lt, last, [&](const Stretch& s) {
    if (s.hard)
      for (int i = s.a; i <= s.b; ++i) c.dzdt(i) = c.compr(i) = 0.0;
    if (!s.snow)
      for (int i = s.a; i <= s.b; ++i) c.vdiv(i) = 0.0;
    balance(c, s, dt);
  });
  return true;
}

}  // namespace talvern
