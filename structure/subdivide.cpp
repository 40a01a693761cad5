#include "structure/subdivide.h"

#include <string>

#include "structure/density.h"
#include "structure/nodeslot.h"
#include "textio/stop.h"

namespace talvern {

namespace {
constexpr double fullfrac = 0.8999999761581421;  // 0.9 in single precision
constexpr double lowerfrac = 0.6666666865348816; // 2/3 in single precision
constexpr double upperfrac = 0.3333333432674408; // 1/3 in single precision
}  // namespace

void subdivide(Column& c, LayerTypes& lt, const PhysConst& pc, Events& events) {
  const int n = c.n;
  int k0;
  if (c.dzo(n) > pc.dzmaxt) {
    k0 = n;
    events.add(EventKind::TopNodeSplit, n);
  } else if (n < 2 || (c.dzo(n - 1) <= pc.dzmax2 && c.dzo(n - 1) <= fullfrac * pc.dznew)) {
    return;
  } else {
    k0 = n - 1;
    // The column would pass its largest valid size of nd - 1 nodes.
    if (n >= nd - 1)
      throw DetailedStop("Increase nodal array size nd in \"const\"",
                         "Dividing a node would make the column " + std::to_string(n + 1) +
                             " nodes; it holds at most " + std::to_string(nd - 1));
    events.add(EventKind::NodeSplit, n - 1);
  }

  // Make room: the top node and the top-face fluxes move up one slot. When
  // the top node itself splits, its surface fluxes are moved up as well, so
  // that they stay at the surface (without precipitation they are 0 anyway).
  c.u(n + 2) = c.u(n + 1);
  c.uo(n + 2) = c.uo(n + 1);
  if (k0 == n - 1) {
    copynode(c, n, n + 1);
    c.layername(n + 1) = lt.soilname(c.ltype(n));
  }

  const int k = c.ltype(k0);
  c.vdiv(k0) = 0.0;
  copynode(c, k0, k0 + 1);
  c.n += 1;
  lt.nnode(k) += 1;
  c.layername(k0 + 1) = lt.soilname(k);
  const bool soil = lt.lcode(k) > 1;
  if (soil) c.nsoil += 1;

  // Thickness and heat source divide 2 : 1 (single-precision factors);
  // intensive fields, and the absorbed solar radiation, are copied as they are.
  const double dz0 = c.dzo(k0), bb0 = c.bbo(k0), mass0 = c.mass(k0);
  const int melt0 = c.melt(k0);

  for (int m = k0; m <= k0 + 1; ++m) {
    const double f = m == k0 ? lowerfrac : upperfrac;
    c.dzo(m) = f * dz0;
    c.bbo(m) = f * bb0;
    // The mass is divided too, departing from a split of the thickness alone:
    // a saturated or melted-away node takes its thickness from its mass, and
    // with the whole mass in each half the split would create water. For any
    // other node DENSITY replaces it by bt*dzo.
    c.mass(m) = f * mass0;

    // A snow half takes the freezing curve of snow, whatever its type holds.
    DensityMaterial mat = node_material(c, lt, m);
    if (!soil) {
      mat.bwmin = mat.abnd43 = mat.rhodry = 0.0;
      mat.afree = pc.asnow;
    }
    // DENSITY on the old level, from the saturation the node carried on its
    // new level.
    c.sso(m) = c.ss(m);
    if (density(c, m, Level::old_level, mat, 0)) c.idel(m) = 1;
    c.melt(m) = melt0;
    c.flo(m) = c.fl(m);

    // The halves keep both levels equal, or a saturated half would start the
    // next mass update from the whole node's thickness.
    equal_levels(c, m);
    c.ss(m) = c.sso(m);
  }
}

}  // namespace talvern
