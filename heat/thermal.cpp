#include "heat/thermal.h"

#include <algorithm>

#include "heat/ftemp.h"
#include "heat/tridiag.h"
#include "structure/fliquid.h"

namespace talvern {

namespace {
constexpr double restart_margin = 1.100000023841858;  // 1.1 held in single precision
}

int thermal(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
            const MetState& met, const SfcFlux& sf, StepCtl& st, Events& events) {
  const double dtmin = cfg.dtmin, dzmin = pc.dzmin;
  const int n = c.n;
  const double dt = st.dt;
  SolveArr b, cc, x;  // rows of the system, written before they are read

  // A one-node column is only its fixed bottom node (guarded: the thin rule
  // would read a node below it).
  const bool thin = n >= 2 && c.mass(n) <= 80.0 * dzmin;
  if (thin) {
    // The thin top node's temperature is prescribed: its unknown is a
    // temperature even if it was set up for the melt-zone treatment, so that
    // the row below solves for what the prescription sets. (The mass update
    // has already cleared the melt flag of a node lighter than 80*dzmin, so
    // this acts only on a node of exactly that mass.)
    c.melt(n) = 0;
    c.tfac(n) = 1.0;
    c.toff(n) = 0.0;
  }

  // The rows are eliminated (forward sweep of the Thomas algorithm, as in
  // tridiag) as soon as each is set, bottom up: the chain of divisions of the
  // sweep then overlaps the setting of the rows above. bp and xp hold the
  // pivots and the eliminated right-hand sides; cc the super-diagonal.
  SolveArr& bp = b;
  SolveArr& xp = x;
  double bup = 0.0, xup = 0.0, cup = 0.0;  // pivot, right-hand side, super-diagonal of row i-1
  auto eliminate = [&](int i, double ai, double bi, double ci, double ri) {
    const double m = ai / bup;
    bup = bi - m * cup;
    xup = ri - m * xup;
    cup = ci;
    bp(i) = bup;
    xp(i) = xup;
    cc(i) = ci;
  };

  // Bottom row: the bottom node keeps its temperature.
  bup = 1.0;
  xup = c.to(1);
  cup = 0.0;
  bp(1) = bup;
  xp(1) = xup;
  cc(1) = cup;

  // Interior rows: storage = half new + half old fluxes + sources.
  for (int i = 2; i <= n - 1; ++i) {
    double ai = -c.akn(i), bi, ci;
    if (i > c.nsoil) {
      bi = c.cdt(i) + c.acv(i) + c.akn(i + 1) + c.akn(i);
      ci = -(c.acv(i + 1) + c.akn(i + 1));
    } else {
      // No heat advection by water in soil.
      bi = c.cdt(i) + c.akn(i + 1) + c.akn(i);
      ci = -c.akn(i + 1);
    }
    const double ri = 0.5 * c.sabs(i) + c.cdt(i) * c.to(i) + c.udiv(i) * c.hflow(i) + c.bbo(i) -
                      ai * c.toff(i - 1) - bi * c.toff(i) - ci * c.toff(i + 1);
    // Change of variable T = toff + tfac*x.
    ai *= c.tfac(i - 1);
    ci *= c.tfac(i + 1);
    if (c.melt(i) > 0 && c.bw(i) >= 1.0) bi = pc.lf * c.dz(i) / dt + bi * c.tfac(i);
    eliminate(i, ai, bi, ci, ri);
  }

  // Top row.
  if (n >= 2) {
    if (!thin) {
      double an = -c.akn(n);
      double bn = c.cdt(n) + c.acv(n) + c.akn(n) - sf.qtop1;
      const double rn = 0.5 * c.sabs(n) + c.cdt(n) * c.to(n) + c.udiv(n) * c.hflow(n) + c.bbo(n) -
                        an * c.toff(n - 1) - bn * c.toff(n) + sf.qtop0 -
                        (met.tprcp - c.to(n)) * c.ci(n) * c.dmdt(n);
      an *= c.tfac(n - 1);
      if (c.melt(n) > 0 && c.bw(n) >= 1.0) bn = pc.lf * c.dz(n) / dt + bn * c.tfac(n);
      eliminate(n, an, bn, 0.0, rn);
    } else {
      double rn;
      if (met.prcp > 0.0) {
        rn = (met.tprcp + c.to(n - 1)) / 2.0;
        const int k = c.ltype(n);
        if (lt.lcode(k) <= 1) rn = std::min(rn, lt.tthaw(k));
      } else {
        rn = c.to(n);
      }
      c.ithin(n) = 1;
      eliminate(n, 0.0, 1.0, 0.0, rn);
    }
  }

  const bool canrestart = met.ionset == 0 && restart_margin * dtmin < dt;

  // Back to the temperature of node i (above the fixed bottom node) from its
  // unknown xi. Returns 1 when the step is rejected.
  auto to_temperature = [&](int i, double xi) -> int {
    const int k = c.ltype(i);
    if (c.bw(i) <= 1.0) {
      // Nearly empty node: not converted by the phase-change relation; its
      // unknown is a temperature unless it was set up as a melt-zone node,
      // which happens only for bw of exactly 1. Its temperature is toff +
      // tfac*x either way (tfac = 1, toff = 0 when the unknown is a temperature).
      c.t(i) = c.toff(i) + c.tfac(i) * xi;
      return 0;
    }
    if (c.melt(i) > 0) {
      const double blfrz =
          fliquid(c.bw(i), lt.tdfrz(k), lt.bwmin(k), lt.abnd43(k), lt.tdfrz13(k), lt.flfrz(k));
      const double blthaw = fliquid(c.bw(i), lt.tdthaw(k), lt.bwmin(k), lt.abnd43(k),
                                    lt.tdthaw13(k), lt.flthaw(k));
      return ftemp(c, lt, cfg, st, i, xi, blfrz, blthaw, canrestart, events);
    }
    // Crossing the whole melt zone in one step skips its latent heat.
    const bool warmed = c.to(i) < lt.tfrz(k) && xi > lt.tthaw(k);
    const bool cooled = c.to(i) > lt.tthaw(k) && xi < lt.tfrz(k);
    if (!(warmed || cooled)) return 0;
    if (st.dt > std::min(dtmin, 0.1)) {
      st.dt = std::min(dtmin, 0.1);
      st.rejected_by = "the heat solver (a node crossed its whole melt zone)";
      return 1;
    }
    // A step already at the rejection length would be retried unchanged and
    // fail for ever; it is kept, but the node stops at the edge of the melt
    // zone it entered. Carried across, a snow node would be taken for one
    // without ice and leave the column as water: the latent heat of all its
    // ice made from nothing, and its water a flood for the cold node below.
    c.t(i) = warmed ? lt.tfrz(k) : lt.tthaw(k);
    return 0;
  };

  // Back substitution, from the top down. Each node's temperature is formed
  // as soon as its unknown is known: that work overlaps the chain of
  // divisions of the rows below. t takes the unknown first (the temperature
  // itself where no conversion applies). A rejected step leaves the nodes
  // below the rejecting one unsolved: the step is reset and solved again.
  double xdown = xp(n) / bp(n);  // solution of row i+1
  c.t(n) = xdown;
  if (n >= 2 && to_temperature(n, xdown) == 1) return 1;
  for (int i = n - 1; i >= 2; --i) {
    xdown = (xp(i) - cc(i) * xdown) / bp(i);
    c.t(i) = xdown;
    if (to_temperature(i, xdown) == 1) return 1;
  }
  if (n >= 2) c.t(1) = (xp(1) - cc(1) * xdown) / bp(1);

  return 0;
}

}  // namespace talvern
