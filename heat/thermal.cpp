#include "heat/thermal.h"

#include <algorithm>

#include "heat/ftemp.h"
#include "heat/tridiag.h"
#include "run/reset.h"
#include "structure/fliquid.h"

namespace talvern {

namespace {
constexpr double restart_margin = 1.100000023841858;  // 1.1 held in single precision
}

int thermal(Column& c, const LayerTypes& lt, const PhysConst& pc, const MetState& met,
            const SfcFlux& sf, StepCtl& st, double dtmin, double dzmin, double errtallowd,
            std::ostream& console) {
  const int n = c.n;
  const double dt = st.dt;
  SolveArr a, b, cc, r, x;  // rows of the system, written before they are read

  // A one-node column is only its fixed bottom node (guarded: the thin rule
  // would read a node below it).
  const bool thin = n >= 2 && c.mass(n) <= 80.0 * dzmin;
  if (thin) {
    // The thin top node's temperature is prescribed: its unknown is a
    // temperature even if it was set up for the melt-zone treatment. (Mended
    // for consistency of the row below; the mass update has already cleared
    // the melt flag of a node lighter than 80*dzmin, so this acts only on a
    // node of exactly that mass.)
    c.melt(n) = 0;
    c.tfac(n) = 1.0;
    c.toff(n) = 0.0;
  }

  // Interior rows: storage = half new + half old fluxes + sources.
  for (int i = 2; i <= n - 1; ++i) {
    a(i) = -c.akn(i);
    if (i > c.nsoil) {
      b(i) = c.cdt(i) + c.acv(i) + c.akn(i + 1) + c.akn(i);
      cc(i) = -(c.acv(i + 1) + c.akn(i + 1));
    } else {
      // No heat advection by water in soil.
      b(i) = c.cdt(i) + c.akn(i + 1) + c.akn(i);
      cc(i) = -c.akn(i + 1);
    }
    r(i) = 0.5 * c.sabs(i) + c.cdt(i) * c.to(i) + c.udiv(i) * c.hflow(i) + c.bbo(i) -
           a(i) * c.toff(i - 1) - b(i) * c.toff(i) - cc(i) * c.toff(i + 1);
    // Change of variable T = toff + tfac*x.
    a(i) *= c.tfac(i - 1);
    cc(i) *= c.tfac(i + 1);
    if (c.melt(i) > 0 && c.bw(i) >= 1.0) b(i) = pc.lf * c.dz(i) / dt + b(i) * c.tfac(i);
  }

  // Top row.
  if (n >= 2) {
    if (!thin) {
      a(n) = -c.akn(n);
      b(n) = c.cdt(n) + c.acv(n) + c.akn(n) - sf.qtop1;
      cc(n) = 0.0;
      r(n) = 0.5 * c.sabs(n) + c.cdt(n) * c.to(n) + c.udiv(n) * c.hflow(n) + c.bbo(n) -
             a(n) * c.toff(n - 1) - b(n) * c.toff(n) + sf.qtop0 -
             (met.tprcp - c.to(n)) * c.ci(n) * c.dmdt(n);
      a(n) *= c.tfac(n - 1);
      if (c.melt(n) > 0 && c.bw(n) >= 1.0) b(n) = pc.lf * c.dz(n) / dt + b(n) * c.tfac(n);
    } else {
      a(n) = 0.0;
      b(n) = 1.0;
      cc(n) = 0.0;
      if (met.prcp > 0.0) {
        r(n) = (met.tprcp + c.to(n - 1)) / 2.0;
        const int k = c.ltype(n);
        if (lt.lcode(k) <= 1) r(n) = std::min(r(n), lt.tthaw(k));
      } else {
        r(n) = c.to(n);
      }
      c.ithin(n) = 1;
    }
  }

  // Bottom row: the bottom node keeps its temperature.
  a(1) = 0.0;
  b(1) = 1.0;
  cc(1) = 0.0;
  r(1) = c.to(1);

  tridiag(n, a, b, cc, x, r);
  for (int i = 1; i <= n; ++i) c.t(i) = x(i);

  const bool canrestart = met.ionset == 0 && restart_margin * dtmin < dt;

  // Back to temperatures, from the top down.
  for (int i = n; i >= 2; --i) {
    const int k = c.ltype(i);
    if (c.bw(i) <= 1.0) {
      // Nearly empty node: not converted by the phase-change relation; its
      // unknown is a temperature unless it was set up as a melt-zone node,
      // which happens only for bw of exactly 1 (mended: x would otherwise be
      // taken for a temperature).
      c.t(i) = c.toff(i) + c.tfac(i) * x(i);
      continue;
    }
    if (c.melt(i) > 0) {
      const double blfrz =
          fliquid(c.bw(i), lt.tdfrz(k), lt.bwmin(k), lt.abnd43(k), lt.tdfrz13(k), lt.flfrz(k));
      const double blthaw = fliquid(c.bw(i), lt.tdthaw(k), lt.bwmin(k), lt.abnd43(k),
                                    lt.tdthaw13(k), lt.flthaw(k));
      if (ftemp(c, lt, pc, st, i, x(i), blfrz, blthaw, dtmin, errtallowd, canrestart,
                console) == 1)
        return 1;
    } else {
      // Crossing the whole melt zone in one step skips its latent heat.
      const bool warmed = c.to(i) < lt.tfrz(k) && c.t(i) > lt.tthaw(k);
      const bool cooled = c.to(i) > lt.tthaw(k) && c.t(i) < lt.tfrz(k);
      // A step already at the rejection length would be retried unchanged and
      // fail for ever; it is kept instead.
      if ((warmed || cooled) && st.dt > std::min(dtmin, 0.1)) {
        st.dt = std::min(dtmin, 0.1);
        reset(c, lt, pc, st);
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace talvern
