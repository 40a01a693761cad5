#include "structure/combo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "structure/fbwmax.h"
#include "structure/polythirdorder.h"
#include "structure/rtsafe.h"
#include "textio/stop.h"

namespace talvern {

void combo(Column& c, const PhysConst& pc, int lo, int hi) {
  const double a = pc.asnow;
  const double t0 = tfreeze;
  const double ci = c.ci(lo);  // the specific heat of ice of node lo serves for both

  double dzc = c.dzo(lo) + c.dzo(hi);
  const double mc = c.mass(lo) + c.mass(hi);
  // Guard: two empty nodes (mc = 0 or dzc = 0) would divide by zero; they
  // merge with equal weights and no water.
  double bwc = dzc > 0.0 ? mc / dzc : 0.0;

  c.bbo(lo) += c.bbo(hi);
  c.sabso(lo) += c.sabso(hi);

  // Mass-weighted grain diameter.
  c.do_(lo) = mc > 0.0 ? (c.do_(lo) * c.mass(lo) + c.do_(hi) * c.mass(hi)) / mc
                       : 0.5 * (c.do_(lo) + c.do_(hi));

  // Liquid water of each node on the snow freezing curve.
  const double td1 = t0 - c.to(lo);
  const double td2 = t0 - c.to(hi);
  const double bl1 = c.bwo(lo) / ((a * td1) * (a * td1) + 1.0);
  const double bl2 = c.bwo(hi) / ((a * td2) * (a * td2) + 1.0);
  const double wl = bl1 * c.dzo(lo) + bl2 * c.dzo(hi);

  // Specific enthalpy of the pair relative to ice at the melting point.
  const double tm = mc > 0.0 ? -(td1 * c.mass(lo) + td2 * c.mass(hi)) / mc : -0.5 * (td1 + td2);
  const double h = tm * ci + (mc > 0.0 ? wl * pc.lf / mc : 0.0);

  // -ci*td + lf/(1 + a^2 td^2) = h, multiplied out into a monic cubic in td.
  const double k1 = h / ci;
  const double k2 = 1.0 / (a * a);
  const double k3 = (h - pc.lf) / (ci * (a * a));
  // The root finder's stop says which merge it was and what it was given.
  const std::string halted = "** _rtsafe exceeding maximum iterations. execution halted**";
  for (int j : {lo, hi}) {
    if (!std::isfinite(c.to(j)) || !std::isfinite(c.mass(j)))
      throw RunStop(halted + "\nMerging nodes " + std::to_string(lo) + " and " +
                    std::to_string(hi) + ": node " + std::to_string(j) + " has a " +
                    (std::isfinite(c.to(j)) ? "mass" : "temperature") + " that is not a number");
  }
  double td;
  try {
    td = rtsafe(polythirdorder, std::min(td1, td2), std::max(td1, td2), 1e-7, k1, k2, k3);
  } catch (const RunStop&) {
    char s[160];
    std::snprintf(s, sizeof s, "Merging nodes %d and %d: no temperature between %.6g and %.6g K "
                  "holds their heat", lo, hi, std::min(c.to(lo), c.to(hi)),
                  std::max(c.to(lo), c.to(hi)));
    throw RunStop(halted + "\n" + s);
  }

  c.to(lo) = t0 - td;
  c.fl(lo) = 1.0 / ((a * td) * (a * td) + 1.0);

  // Water denser than liquid cannot be. Limiting bwc alone would lose water
  // (DENSITY then sets mass = bt*dzo); instead the node widens to hold its
  // mass at 1000 kg/m^3. A pair that holds water but no thickness does the
  // same, so that its water never gets a zero density.
  const double bwmax = fbwmax(1.0);
  if (bwc > bwmax || (dzc <= 0.0 && mc > 0.0)) {
    bwc = bwmax;
    dzc = mc / bwmax;
  }
  c.mass(lo) = mc;
  c.dzo(lo) = dzc;
  c.bwo(lo) = bwc;
}

}  // namespace talvern
