#include "step/converge.h"

#include <algorithm>
#include <cmath>

#include "heat/tridiag.h"
#include "step/reset.h"

namespace talvern {

namespace {
constexpr double shorten = 0.6700000166893005;  // 0.67 held in single precision
constexpr double dtfloor = 0.01;                // shortest step any rule produces (s)
constexpr double period_tol = 9.9e-7;           // end-of-period tolerance (s)

// Energy-balance error of every node 2..n with the heat source of its
// explicit terms (bb + bbo): the temperature change the balance implies over
// the step against the one solved; and the change of its liquid saturation.
// Branch-free, so that it runs on vectors of nodes, with a version for AVX2
// chosen at run time (no operation fused or reordered: the same bits as one
// node at a time).
[[gnu::target_clones("avx2", "default")]] void balance_errors(const Column& c, double ls,
                                                               double lf, double dt, double dto,
                                                               SolveArr& err, SolveArr& dss) {
  for (int i = 2; i <= c.n; ++i) {
    const double cap = (ls * c.vstor(i) / c.bt(i) + c.ct(i)) * c.mass(i);
    const double src = c.bb(i) + c.bbo(i);
    const double dbl = c.bl(i) * c.dz(i) - c.blo(i) * c.dzo(i);
    err(i) = std::fabs((src - (dbl / dt + c.udiv(i)) * lf + c.udiv(i) * c.hliq(i)) * dto / cap -
                       (c.t(i) - c.to(i)));
    dss(i) = std::fabs(c.ss(i) - c.sso(i));
  }
}

// The largest energy-balance error and change of saturation over the nodes
// that are judged (not thin, emptied or thin at the old level), each at its
// first node in node order; node 2 with 0 where none is. Out of line, so that
// its running maxima stay in registers.
struct Largest {
  double err = 0.0, dss = 0.0;
  int nodet = 2, nodes = 2;
};

[[gnu::noinline]] Largest pick_largest(const Column& c, const SolveArr& err,
                                       const SolveArr& dss) {
  double emax = 0.0, smax = 0.0;
  int et = 2, es = 2;
  for (int i = 2; i <= c.n; ++i) {
    if ((c.ithin(i) | c.idel(i) | c.ithino(i)) != 0) continue;
    // Selections, not branches: where the largest value lies is not
    // predictable.
    const bool newt = err(i) > emax;
    emax = newt ? err(i) : emax;
    et = newt ? i : et;
    const bool news = (dss(i) > smax) & (c.ss(i) > 0.0);
    smax = news ? dss(i) : smax;
    es = news ? i : es;
  }
  return {emax, smax, et, es};
}
}  // namespace

void converge(Column& c, const LayerTypes& lt, const PhysConst& pc, const MetState& met,
              const RunConfig& cfg, StepCtl& st, ConvergeSaved& saved, Events& events) {
  st.dto = st.dt;
  const double dto = st.dto;
  double errmax = 0.0, dssmax = 0.0, ratio = 0.0;
  int nodet = 2, nodes = 2;
  st.pdone = false;
  if (st.nstep <= 1) {
    saved.msgt = true;
    saved.msgs = true;
  }

  // Every node's error in one sweep; a node that gains mass by
  // precipitation (rare) is redone with that heat added to its source.
  SolveArr err, dss;
  balance_errors(c, pc.ls, pc.lf, st.dt, dto, err, dss);
  for (int i = 2; i <= c.n; ++i) {
    if (!(c.dmdt(i) < 0.0)) continue;
    const double cap = (pc.ls * c.vstor(i) / c.bt(i) + c.ct(i)) * c.mass(i);
    const double src = c.bb(i) + c.bbo(i) - (met.tprcp - c.to(i)) * c.dmdt(i) * c.ci(i) -
                       pc.lf * c.dmdt(i) * (met.flprcp - c.fl(i));
    const double dbl = c.bl(i) * c.dz(i) - c.blo(i) * c.dzo(i);
    err(i) = std::fabs((src - (dbl / st.dt + c.udiv(i)) * pc.lf + c.udiv(i) * c.hliq(i)) * dto /
                           cap -
                       (c.t(i) - c.to(i)));
  }
  const Largest largest = pick_largest(c, err, dss);
  errmax = largest.err;
  dssmax = largest.dss;
  nodet = largest.nodet;
  nodes = largest.nodes;

  ratio = errmax / cfg.errtallowd;
  const bool okt = errmax <= cfg.errtallowd;
  const bool oks = dssmax <= std::fabs(cfg.dssallowed);
  bool failmin = false;

  if (okt && oks) {
    st.outcome = StepOutcome::accepted;
    ++st.ngood;
    ++st.nstep;
    // Flow limit: water may not cross more than a quarter of the pore space.
    if (std::fabs(c.udiv(nodes)) > 1e-7) {
      st.dt = std::min(c.por(nodes) / (4.0 * std::fabs(c.udiv(nodes))), dto);
      st.dt = std::max(st.dt, dtfloor);
      if (st.dt < dto) st.ngood = 0;
    }
    if (st.ngood >= cfg.ngoodmin) {
      const double lim = st.iwet == 1 ? cfg.dtssmax : cfg.dtmax;
      double dtnew = std::min(1.5 * dto, lim);
      if (ratio != 0.0) dtnew = std::min(std::fabs(dto / ratio), dtnew);
      dtnew = std::max(dtnew, dtfloor);
      st.dt = std::min(dtnew, dto * c.cdt(c.n) / 4.0);
      st.ngood = 0;
    }
  } else {
    st.ngood = 0;
    st.outcome = StepOutcome::rejected_by_convergence;
    if (dto <= cfg.dtmin + 0.00099) failmin = true;
  }

  saved.forced = failmin;
  if (failmin) {
    // Already at the minimum step: accept it anyway, and say so once a period.
    st.outcome = StepOutcome::accepted;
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
    if (st.dtsum > cfg.dtmet || std::fabs(st.dtsum - cfg.dtmet) <= period_tol) {
      st.dtsum = 0.0;
      st.nstep = 0;
      st.ngood = 0;
      st.dt = std::max(dto, dtfloor);
      st.pdone = true;
    } else {
      st.dt = std::min(std::fabs(cfg.dtmet - st.dtsum + period_tol), st.dt);
      st.dt = std::max(st.dt, dtfloor);
    }
  } else {
    st.rejected_by = okt ? "the step control (change of saturation)"
                         : "the step control (error of the energy balance)";
    if (!okt) {
      st.dt = std::min(std::fabs(shorten * dto / ratio), shorten * dto);
    } else if (std::fabs(c.udiv(nodes)) > 1e-9) {
      st.dt = std::min({c.por(nodes) / (4.0 * std::fabs(c.udiv(nodes))), shorten * dto, cfg.dtssmax});
    } else {
      st.dt = std::min(shorten * dto, cfg.dtssmax);
    }
    st.dt = std::min(st.dt, cfg.dtmax);
    st.dt = std::max(st.dt, dtfloor);
    reset(c, lt, st);
  }
}

}  // namespace talvern
