/*
 * Judges the time step just computed and chooses the length of the next. One of three kernels
 * (plain, AVX2 or AVX-512) finds the largest energy-balance error, as a temperature, and the
 * largest change of saturation, each with its node. converge holds both against the configured
 * limits and accepts the step, accepts it by force at the minimum length, or rejects it and calls
 * reset. The outcome, the time summed within the met period and the next dt go into StepCtl, while
 * the warning flags in ConvergeSaved carry over between calls. A change to one kernel must be made
 * in all three.
 */
#include "step/converge.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

#include "step/reset.h"

namespace talvern {

namespace {
constexpr double shorten = 0.6700000166893005;  // 0.67 held in single precision
constexpr double dtfloor = 0.01;                // shortest step any rule produces (s)
constexpr double period_tol = 9.9e-7;           // end-of-period tolerance (s)

// One node at a time: the statement of the judgement that every kernel below
// follows operation for operation.
Largest largest_generic(const Column& c, const BalanceTerms& k) {
  Largest r;
  for (int i = 2; i <= c.n; ++i) {
    // A node is judged only when all three flags are zero; node 1 is never judged because the loop
    // starts at 2.
    if ((c.ithin(i) | c.idel(i) | c.ithino(i)) != 0) continue;
    // cap turns the balance into a temperature change. The error is the gap between that change
    // and the one the solution took: 0.30 from the balance against t - to = 0.25 gives 0.05.
    const double cap = (k.ls * c.vstor(i) / c.bt(i) + c.ct(i)) * c.mass(i);
    double src = c.bb(i) + c.bbo(i);
    if (c.dmdt(i) < 0.0)
      src = src - (k.tprcp - c.to(i)) * c.dmdt(i) * c.ci(i) -
            k.lf * c.dmdt(i) * (k.flprcp - c.fl(i));
    // The difference is taken between the products bl * dz, so a change of thickness during the
    // step counts as well as a change of bl.
    const double dbl = c.bl(i) * c.dz(i) - c.blo(i) * c.dzo(i);
    const double err = std::fabs(
        (src - (dbl / k.dt + c.udiv(i)) * k.lf + c.udiv(i) * c.hliq(i)) * k.dto / cap -
        (c.t(i) - c.to(i)));
    const double dss = std::fabs(c.ss(i) - c.sso(i));
    if (err > r.err) {
      r.err = err;
      r.nodet = i;
    }
    // A node whose ss is now zero is passed over, however much it lost in the step.
    if (dss > r.dss && c.ss(i) > 0.0) {
      r.dss = dss;
      r.nodes = i;
    }
  }
  return r;
}

// The vector kernels judge whole vectors of nodes: each lane keeps the
// largest value it has seen and its first node (a strict comparison, so a
// NaN is never taken); the lanes are then merged into the largest value at
// the lowest node holding it, which is the first in node order. Both sides of
// the precipitation term are computed and one is selected; lanes beyond n are
// not read (masked loads) and never judged.

// Merges the lanes' maxima and nodes (node numbers held exactly as doubles).
void merge_lanes(const double* v, const double* node, int lanes, double& best, int& at) {
  for (int l = 0; l < lanes; ++l) {
    const int i = static_cast<int>(node[l]);
    // On equal values the lower node wins, as in the node-by-node loop: 0.5 at node 10 in one lane
    // and 0.5 at node 3 in another give node 3. The test v > 0 keeps a lane that never took a
    // value, still 0 with node 2, from changing the node.
    if (v[l] > best || (v[l] == best && v[l] > 0.0 && i < at)) {
      best = v[l];
      at = i;
    }
  }
}

// Node field from node 2 on.
const double* from2(const NodeArr<double>& a) { return a.v.data() + 2; }
const int* from2(const NodeArr<int>& a) { return a.v.data() + 2; }

// Lanes of a node field from node 2 + j on; masked lanes read nothing.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d load8(const NodeArr<double>& a, int j,
                                                                    __mmask8 live) {
  // Masked lanes come back as 0, so the divisions further on may give NaN there; the judged mask
  // keeps those lanes out of the maxima.
  return _mm512_maskz_loadu_pd(live, from2(a) + j);
}
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i load8(const NodeArr<int>& a, int j,
                                                                    __mmask8 live) {
  return _mm512_maskz_loadu_epi32(live, from2(a) + j);
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d load4(const NodeArr<double>& a, int j,
                                                                 __m256i live) {
  return _mm256_maskload_pd(from2(a) + j, live);
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i load4(const NodeArr<int>& a, int j,
                                                                 __m128i live) {
  return _mm_maskload_epi32(from2(a) + j, live);
}

// Only this function and its loads are compiled for AVX-512, so the rest of the program can run on
// a processor without it. The order of operations repeats largest_generic, since another grouping
// could round differently and move the step control.
[[gnu::target("avx512f")]] Largest largest_avx512(const Column& c, const BalanceTerms& k) {
  const int m = c.n - 1;  // nodes 2..n
  const __m512d zero = _mm512_setzero_pd();
  const __m512d ls = _mm512_set1_pd(k.ls), lf = _mm512_set1_pd(k.lf);
  const __m512d dt = _mm512_set1_pd(k.dt), dto = _mm512_set1_pd(k.dto);
  const __m512d tprcp = _mm512_set1_pd(k.tprcp), flprcp = _mm512_set1_pd(k.flprcp);
  __m512d emax = zero, smax = zero;
  __m512d et = _mm512_set1_pd(2.0), es = et;
  // Node numbers are kept as doubles so that the mask that selects a new maximum can select its
  // node too.
  __m512d node = _mm512_setr_pd(2, 3, 4, 5, 6, 7, 8, 9);
  const __m512d eight = _mm512_set1_pd(8.0);
  for (int j = 0; j < m; j += 8) {
    // The last pass may be partial: with n = 12 there are 11 nodes to judge, so the second pass
    // has 3 left and the mask is binary 111, for nodes 10 to 12.
    const __mmask8 live = m - j >= 8 ? 0xFF : static_cast<__mmask8>((1u << (m - j)) - 1);
    const __m512i flags = _mm512_or_si512(
        _mm512_or_si512(load8(c.ithin, j, live), load8(c.idel, j, live)), load8(c.ithino, j, live));
    // The comparison is limited to live lanes because masked flags load as 0 and would otherwise
    // look like nodes to be judged.
    const __mmask8 judged =
        static_cast<__mmask8>(_mm512_mask_cmpeq_epi32_mask(live, flags, _mm512_setzero_si512()));
    const __m512d to = load8(c.to, j, live), dmdt = load8(c.dmdt, j, live),
                  udiv = load8(c.udiv, j, live);
    const __m512d cap = _mm512_mul_pd(
        _mm512_add_pd(
            _mm512_div_pd(_mm512_mul_pd(ls, load8(c.vstor, j, live)), load8(c.bt, j, live)),
            load8(c.ct, j, live)),
        load8(c.mass, j, live));
    const __m512d src0 = _mm512_add_pd(load8(c.bb, j, live), load8(c.bbo, j, live));
    const __m512d srcp = _mm512_sub_pd(
        _mm512_sub_pd(src0, _mm512_mul_pd(_mm512_mul_pd(_mm512_sub_pd(tprcp, to), dmdt),
                                          load8(c.ci, j, live))),
        _mm512_mul_pd(_mm512_mul_pd(lf, dmdt), _mm512_sub_pd(flprcp, load8(c.fl, j, live))));
    // The ordered comparison is false for a NaN, so such a lane keeps src0, just as the plain if
    // does.
    const __m512d src = _mm512_mask_mov_pd(src0, _mm512_cmp_pd_mask(dmdt, zero, _CMP_LT_OQ), srcp);
    const __m512d dbl = _mm512_sub_pd(_mm512_mul_pd(load8(c.bl, j, live), load8(c.dz, j, live)),
                                      _mm512_mul_pd(load8(c.blo, j, live), load8(c.dzo, j, live)));
    const __m512d bal = _mm512_add_pd(
        _mm512_sub_pd(src, _mm512_mul_pd(_mm512_add_pd(_mm512_div_pd(dbl, dt), udiv), lf)),
        _mm512_mul_pd(udiv, load8(c.hliq, j, live)));
    const __m512d err = _mm512_abs_pd(_mm512_sub_pd(_mm512_div_pd(_mm512_mul_pd(bal, dto), cap),
                                                    _mm512_sub_pd(load8(c.t, j, live), to)));
    const __m512d ss = load8(c.ss, j, live);
    const __m512d dss = _mm512_abs_pd(_mm512_sub_pd(ss, load8(c.sso, j, live)));
    const __mmask8 newt = _mm512_mask_cmp_pd_mask(judged, err, emax, _CMP_GT_OQ);
    emax = _mm512_mask_mov_pd(emax, newt, err);
    et = _mm512_mask_mov_pd(et, newt, node);
    const __mmask8 news = _mm512_mask_cmp_pd_mask(
        _mm512_mask_cmp_pd_mask(judged, ss, zero, _CMP_GT_OQ), dss, smax, _CMP_GT_OQ);
    smax = _mm512_mask_mov_pd(smax, news, dss);
    es = _mm512_mask_mov_pd(es, news, node);
    node = _mm512_add_pd(node, eight);
  }
  // The aligned stores below need this 64-byte alignment and would fault without it.
  alignas(64) double v[4][8];
  _mm512_store_pd(v[0], emax);
  _mm512_store_pd(v[1], et);
  _mm512_store_pd(v[2], smax);
  _mm512_store_pd(v[3], es);
  Largest r;
  merge_lanes(v[0], v[1], 8, r.err, r.nodet);
  merge_lanes(v[2], v[3], 8, r.dss, r.nodes);
  return r;
}

// The same judgement four nodes at a time. AVX2 has no mask registers, so masks are full vectors:
// 64-bit lanes for the doubles and 32-bit lanes for the integer flags.
[[gnu::target("avx2")]] Largest largest_avx2(const Column& c, const BalanceTerms& k) {
  const int m = c.n - 1;  // nodes 2..n
  const __m256d zero = _mm256_setzero_pd();
  const __m256d ls = _mm256_set1_pd(k.ls), lf = _mm256_set1_pd(k.lf);
  const __m256d dt = _mm256_set1_pd(k.dt), dto = _mm256_set1_pd(k.dto);
  const __m256d tprcp = _mm256_set1_pd(k.tprcp), flprcp = _mm256_set1_pd(k.flprcp);
  // -0.0 has only the sign bit set; clearing that bit with andnot gives the absolute value.
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d emax = zero, smax = zero;
  __m256d et = _mm256_set1_pd(2.0), es = et;
  __m256d node = _mm256_setr_pd(2, 3, 4, 5);
  const __m256d four = _mm256_set1_pd(4.0);
  const __m256i lane64 = _mm256_setr_epi64x(0, 1, 2, 3);
  const __m128i lane32 = _mm_setr_epi32(0, 1, 2, 3);
  for (int j = 0; j < m; j += 4) {
    // A lane is live when its index is below the number of nodes left: with 3 left, lanes 0, 1 and
    // 2 are on and lane 3 is off.
    const __m256i live = _mm256_cmpgt_epi64(_mm256_set1_epi64x(m - j), lane64);
    const __m128i live32 = _mm_cmpgt_epi32(_mm_set1_epi32(m - j), lane32);
    const __m128i flags =
        _mm_or_si128(_mm_or_si128(load4(c.ithin, j, live32), load4(c.idel, j, live32)),
                     load4(c.ithino, j, live32));
    // Sign extension widens each 32-bit result of all ones or all zeros to 64 bits, so that it can
    // mask the doubles.
    const __m256d judged = _mm256_and_pd(
        _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(flags, _mm_setzero_si128()))),
        _mm256_castsi256_pd(live));
    const __m256d to = load4(c.to, j, live), dmdt = load4(c.dmdt, j, live),
                  udiv = load4(c.udiv, j, live);
    const __m256d cap = _mm256_mul_pd(
        _mm256_add_pd(
            _mm256_div_pd(_mm256_mul_pd(ls, load4(c.vstor, j, live)), load4(c.bt, j, live)),
            load4(c.ct, j, live)),
        load4(c.mass, j, live));
    const __m256d src0 = _mm256_add_pd(load4(c.bb, j, live), load4(c.bbo, j, live));
    const __m256d srcp = _mm256_sub_pd(
        _mm256_sub_pd(src0, _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(tprcp, to), dmdt),
                                          load4(c.ci, j, live))),
        _mm256_mul_pd(_mm256_mul_pd(lf, dmdt), _mm256_sub_pd(flprcp, load4(c.fl, j, live))));
    const __m256d src = _mm256_blendv_pd(src0, srcp, _mm256_cmp_pd(dmdt, zero, _CMP_LT_OQ));
    const __m256d dbl = _mm256_sub_pd(_mm256_mul_pd(load4(c.bl, j, live), load4(c.dz, j, live)),
                                      _mm256_mul_pd(load4(c.blo, j, live), load4(c.dzo, j, live)));
    const __m256d bal = _mm256_add_pd(
        _mm256_sub_pd(src, _mm256_mul_pd(_mm256_add_pd(_mm256_div_pd(dbl, dt), udiv), lf)),
        _mm256_mul_pd(udiv, load4(c.hliq, j, live)));
    const __m256d err =
        _mm256_andnot_pd(sign, _mm256_sub_pd(_mm256_div_pd(_mm256_mul_pd(bal, dto), cap),
                                             _mm256_sub_pd(load4(c.t, j, live), to)));
    const __m256d ss = load4(c.ss, j, live);
    const __m256d dss = _mm256_andnot_pd(sign, _mm256_sub_pd(ss, load4(c.sso, j, live)));
    const __m256d newt = _mm256_and_pd(judged, _mm256_cmp_pd(err, emax, _CMP_GT_OQ));
    emax = _mm256_blendv_pd(emax, err, newt);
    et = _mm256_blendv_pd(et, node, newt);
    const __m256d news = _mm256_and_pd(_mm256_and_pd(judged, _mm256_cmp_pd(ss, zero, _CMP_GT_OQ)),
                                       _mm256_cmp_pd(dss, smax, _CMP_GT_OQ));
    smax = _mm256_blendv_pd(smax, dss, news);
    es = _mm256_blendv_pd(es, node, news);
    node = _mm256_add_pd(node, four);
  }
  alignas(32) double v[4][4];
  _mm256_store_pd(v[0], emax);
  _mm256_store_pd(v[1], et);
  _mm256_store_pd(v[2], smax);
  _mm256_store_pd(v[3], es);
  Largest r;
  merge_lanes(v[0], v[1], 4, r.err, r.nodet);
  merge_lanes(v[2], v[3], 4, r.dss, r.nodes);
  return r;
}
}  // namespace

Largest largest_errors(const Column& c, const BalanceTerms& k, Isa isa) {
  // The choice is not checked against the processor: a caller must pass a set that it supports, or
  // the kernel stops on an illegal instruction.
  switch (isa) {
    case Isa::avx512:
      return largest_avx512(c, k);
    case Isa::avx2:
      return largest_avx2(c, k);
    case Isa::generic:
      break;
  }
  return largest_generic(c, k);
}

void converge(Column& c, const LayerTypes& lt, const PhysConst& pc, const MetState& met,
              const RunConfig& cfg, StepCtl& st, ConvergeSaved& saved, Events& events) {
  // dto keeps the length of the step being judged, while st.dt is rewritten below with the next
  // one. The kernels must therefore run before any rule changes st.dt.
  st.dto = st.dt;
  const double dto = st.dto;
  double errmax = 0.0, dssmax = 0.0, ratio = 0.0;
  int nodet = 2, nodes = 2;
  st.pdone = false;
  // nstep goes back to 0 at the end of a period, which arms the warnings again for the next one.
  if (st.nstep <= 1) {
    saved.msgt = true;
    saved.msgs = true;
  }

  const Largest largest =
      largest_errors(c, {pc.ls, pc.lf, st.dt, dto, met.tprcp, met.flprcp}, kernel_isa());
  errmax = largest.err;
  dssmax = largest.dss;
  nodet = largest.nodet;
  nodes = largest.nodes;

  ratio = errmax / cfg.errtallowd;
  const bool okt = errmax <= cfg.errtallowd;
  // The sign of dssallowed is ignored; only its size is the limit.
  const bool oks = dssmax <= std::fabs(cfg.dssallowed);
  bool failmin = false;

  if (okt && oks) {
    st.outcome = StepOutcome::accepted;
    ++st.ngood;
    ++st.nstep;
    // Flow limit: water may not cross more than a quarter of the pore space.
    if (std::fabs(c.udiv(nodes)) > 1e-7) {
      // With a pore space of 0.5 and a flow of 0.01 the limit is 0.5 / 0.04 = 12.5 s. A cut below
      // dto also restarts the count of good steps, which puts off growth.
      st.dt = std::min(c.por(nodes) / (4.0 * std::fabs(c.udiv(nodes))), dto);
      st.dt = std::max(st.dt, dtfloor);
      if (st.dt < dto) st.ngood = 0;
    }
    if (st.ngood >= cfg.ngoodmin) {
      const double lim = st.iwet == 1 ? cfg.dtssmax : cfg.dtmax;
      double dtnew = std::min(1.5 * dto, lim);
      // Growth is held to 1.5 times and to what the error leaves room for: an error at 0.8 of its
      // limit allows dto / 0.8 = 1.25 dto. A zero ratio is skipped to avoid the division.
      if (ratio != 0.0) dtnew = std::min(std::fabs(dto / ratio), dtnew);
      dtnew = std::max(dtnew, dtfloor);
      // The factor of the top node comes after the floor, so it can take dt below dtfloor; the
      // floor is applied again when the period goes on. A cdt of 4 holds the step at dto, and a
      // smaller one shortens it.
      st.dt = std::min(dtnew, dto * c.cdt(c.n) / 4.0);
      st.ngood = 0;
    }
  } else {
    st.ngood = 0;
    st.outcome = StepOutcome::rejected_by_convergence;
    // The small margin lets a step slightly above dtmin count as the minimum; without it such a
    // step would be rejected once more.
    if (dto <= cfg.dtmin + 0.00099) failmin = true;
  }

  saved.forced = failmin;
  if (failmin) {
    // Already at the minimum step: accept it anyway, and say so once a period.
    st.outcome = StepOutcome::accepted;
    // ngood stays at 0 after a forced step, so the step length grows again only after a new run of
    // good steps.
    st.dt = std::max(cfg.dtmin, dtfloor);
    ++st.nstep;
    if (saved.msgt) {
      events.add(EventKind::StepForced, 0, 0, dto);
      if (!okt) events.add(EventKind::StepForcedHeat, nodet, 0, errmax, cfg.errtallowd);
      saved.msgt = false;
    }
    if (saved.msgs) {
      events.add(EventKind::StepForced, 0, 0, dto);
      if (!oks) events.add(EventKind::StepForcedWater, nodes, 0, dssmax, cfg.dssallowed);
      saved.msgs = false;
    }
  }

  if (st.outcome == StepOutcome::accepted) {
    st.dtsum += dto;
    // The first test catches a last step that ran past the end of the period; the overshoot is
    // dropped when dtsum returns to 0.
    if (st.dtsum > cfg.dtmet || std::fabs(st.dtsum - cfg.dtmet) <= period_tol) {
      st.dtsum = 0.0;
      st.nstep = 0;
      st.ngood = 0;
      // A new period starts from the step just taken, not from the growth or flow limit worked out
      // above.
      st.dt = std::max(dto, dtfloor);
      st.pdone = true;
    } else {
      // Trims the next step to land on the end of the period: with dtmet 3600 and 3500 s done, a
      // dt of 150 becomes 100 s plus the tolerance. A remainder under dtfloor is raised to it and
      // runs slightly over.
      st.dt = std::min(std::fabs(cfg.dtmet - st.dtsum + period_tol), st.dt);
      st.dt = std::max(st.dt, dtfloor);
    }
  } else {
    // When both limits fail, the heat error is named and its rule sets the new step.
    st.rejected_by = okt ? "the step control (change of saturation)"
                         : "the step control (error of the energy balance)";
    if (!okt) {
      // The further the error is over its limit, the harder the cut: for dto = 10 s and twice the
      // allowed error, 0.67 * 10 / 2 = 3.35 s.
      st.dt = std::min(std::fabs(shorten * dto / ratio), shorten * dto);
    } else if (std::fabs(c.udiv(nodes)) > 1e-9) {
      // The flow limit can only shorten the step further, never beyond 0.67 of dto; the test on
      // udiv above avoids dividing by a flow near zero.
      st.dt = std::min({c.por(nodes) / (4.0 * std::fabs(c.udiv(nodes))), shorten * dto, cfg.dtssmax});
    } else {
      st.dt = std::min(shorten * dto, cfg.dtssmax);
    }
    st.dt = std::min(st.dt, cfg.dtmax);
    // The floor comes last, so it wins over the caps before it.
    st.dt = std::max(st.dt, dtfloor);
    // reset is called once the shorter dt and the reason are in st, which it is given.
    reset(c, lt, st);
  }
}

}  // namespace talvern
