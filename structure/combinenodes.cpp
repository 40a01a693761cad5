#include "structure/combinenodes.h"

#include <algorithm>

#include "structure/combo.h"
#include "structure/density.h"
#include "structure/nodeslot.h"
#include "structure/nmelt.h"

namespace talvern {

namespace {

// Clears the vacated slot nold and brings the top-face fluxes down to the new
// surface n + 1 (= nold).
void close_top(Column& c) {
  clearnode(c, c.nold);
  c.uo(c.n + 1) = c.uo(c.nold + 1);
  c.u(c.nold + 1) = 0.0;
  c.uo(c.nold + 1) = 0.0;
}

}  // namespace

void combinenodes(Column& c, LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
                  MetState& met, StepCtl& st, RunStats& rs, Events& events) {
  const double dzmin = pc.dzmin;
  // The first snow node, from the bottom, that must go.
  int i = 0;
  for (int k = c.nsoil + 1; k <= c.n; ++k) {
    const bool thin = c.dzo(k) < dzmin || c.mass(k) < 80.0 * dzmin;
    // A thin top node stays while snow falls on it, and so does a pond.
    const bool removable = k != c.n || (met.snowrate <= 0.0 && c.ipond(k) == 0);
    if (c.idel(k) == 1 || (thin && removable)) {
      i = k;
      break;
    }
  }
  if (i == 0) return;

  st.dt = 1.0;
  const int ln = lt.ln;

  int j;
  if (i == c.n) {
    if (lt.nnode(ln) <= 1) {
      // The last snow node: it leaves the column and the soil is bare. Its
      // water drains at the base of the snow.
      // nold is set to the count before the drop so that the slot cleared
      // below is the dropped node's even when a split earlier in this pass
      // left nold one lower (otherwise nold equals n here already).
      rs.uflow -= c.mass(c.n);
      c.nold = c.n;
      c.n -= 1;
      lt.nnode(ln) = 0;
      c.nosnow = 1;
      met.ionset = 1;
      events.add(EventKind::SnowGone);
      close_top(c);
      return;
    }
    j = c.n - 1;
  } else if (i > 1 && lt.lcode(c.ltype(i - 1)) <= 1) {
    // Snow on both sides: the thinner neighbour, the one below on a tie.
    j = i - 1;
    if (c.fl(i) < 1.0 && c.dzo(i + 1) < c.dzo(i - 1)) j = i + 1;
  } else {
    // Snow is never merged into soil (nor below node 1).
    j = i + 1;
  }

  const int lo = std::min(i, j);
  const int hi = std::max(i, j);
  c.ithin(lo) = 1;
  c.nold = c.n;
  c.n -= 1;

  events.add(c.idel(i) < 1 ? EventKind::NodesCombined : EventKind::NodeMeltedOut,
             c.idel(i) < 1 ? hi : i, lo);

  combo(c, pc, lo, hi);
  lt.nnode(ln) -= 1;
  c.melt(lo) = nmelt(c.to(lo), lt.tthawsn, lt.tfrzsn);

  // Derived densities of the merged node, as a snow node on the old level.
  // The merged node keeps its td13, and a merged node at the melting point
  // is not flagged again here.
  DensityMaterial snow;
  snow.afree = pc.asnow;
  snow.ssr = cfg.ssrsnow;
  snow.lcode = lt.lcode(c.ltype(lo));
  const double td13 = c.td13(lo);
  (void)density(c, lo, Level::old_level, snow, 0);
  c.td13(lo) = td13;

  // The merged node keeps both levels equal, or a saturated one would lose
  // the water of node hi in the next mass update.
  equal_levels(c, lo);
  c.ss(lo) = c.sso(lo);

  // Close the gap left by node hi.
  for (int m = lo + 1; m <= c.n; ++m) copynode(c, m + 1, m);
  close_top(c);
}

}  // namespace talvern
