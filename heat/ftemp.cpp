#include "heat/ftemp.h"

#include <algorithm>
#include <cmath>


namespace talvern {

namespace {

constexpr const char* left_zone = "the phase-change conversion (a node left its melt zone)";

int reject(StepCtl& st, double dtnew, const char* why) {
  st.dt = dtnew;
  st.rejected_by = why;
  return 1;
}

}  // namespace

int ftemp(Column& c, const LayerTypes& lt, const RunConfig& cfg, StepCtl& st, int i,
          double x, double blfrz, double blthaw, bool canrestart, Events& events) {
  const double dtmin = cfg.dtmin, errtallowd = cfg.errtallowd;
  const int k = c.ltype(i);
  const double dt = st.dt;
  const double bw = c.bw(i);

  // Old liquid less what the net outflow carried away, over the new
  // thickness, plus the phase change.
  double bl = (c.blo(i) * c.dzo(i) - c.udiv(i) * c.dlf(i) * dt) / c.dz(i) + x;

  // A node that leaves its melt zone by far is recomputed with a short step.
  if (bl < 0.95 * blfrz) {
    if (canrestart) return reject(st, std::min(dtmin, 0.1), left_zone);
    bl = 0.95 * blfrz;
  } else if (bl > 1.05 * blthaw) {
    if (canrestart) return reject(st, std::min(dtmin, 0.1), left_zone);
    bl = 1.05 * blthaw;
  }
  bl = std::min(bl, bw - 1e-12);  // some water always stays frozen
  c.bl(i) = bl;
  const double r = bw / bl;

  const double afree = lt.afree(k);
  const double abnd43 = lt.abnd43(k);
  const double bwmin = lt.bwmin(k);
  if (bwmin <= 0.0) {
    // Snow: bl = bw/(1 + (afree*td)^2).
    c.t(i) = tfreeze_d - std::sqrt(r - 1.0) / afree;
  } else if (bw <= bwmin) {
    // Soil holding bound water only: bl = bwmin/(1 + abnd43*td^(4/3)).
    c.t(i) = tfreeze_d - std::pow((bwmin / bl - 1.0) / abnd43, 0.75);
  } else {
    // Free and bound water: with y = td^(2/3) the curve becomes
    // y^5 + P*y^3 + Q*y^2 + S = 0, solved by Newton's method.
    const double m = bwmin / bl;
    const double a2 = afree * afree;
    const double P = (1.0 - m) / abnd43;
    const double Q = (1.0 - r + m) / a2;
    const double S = (1.0 - r) / (a2 * abnd43);
    const double tol = std::min(0.1 * errtallowd, 0.001);
    const double zone = lt.tthaw(k) - lt.tfrz(k);
    double y = c.td13(i) * c.td13(i);
    // f'(0) = 0 would divide by zero: a node whose recorded depression is 0
    // begins at the top of the zone.
    if (y <= 0.0) y = std::pow(lt.tdthaw(k), 2.0 / 3.0);
    int it = 0;
    double ynew = y;
    for (;;) {
      const double y2 = y * y;
      const double f = y2 * y2 * y + P * y2 * y + Q * y2 + S;
      const double fp = 5.0 * y2 * y2 + 3.0 * P * y2 + 2.0 * Q * y;
      ynew = y - f / fp;
      ++it;
      if (it > 200) {
        events.add(EventKind::PhaseUnconverged);
        // A retry at the length it already has would fail the same way for
        // ever: then the last iterate is kept (the start value if it is not
        // a number) and the run goes on.
        if (st.dt > std::min(dtmin, 1.0))
          return reject(st, std::min(dtmin, 1.0), "the phase-change conversion (no convergence)");
        if (!std::isfinite(ynew)) ynew = c.td13(i) * c.td13(i);
        break;
      }
      if (std::abs((ynew - y) * c.dbldt(i)) / zone < tol) break;
      y = ynew;
    }
    c.t(i) = (ynew > 0.0) ? tfreeze_d - ynew * std::sqrt(ynew) : tfreeze_d;
  }
  return 0;
}

}  // namespace talvern
