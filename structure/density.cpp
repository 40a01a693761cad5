#include "structure/density.h"

#include <cmath>


namespace talvern {

namespace {

// The body of DENSITY, expanded into each caller: the node-level callers then
// address the column's fields directly instead of passing 28 references.
[[gnu::always_inline]] inline void density_body(
    double& t, double& bw, double& td, double& td13, double& fl, double& bl, double& bi,
    double& bt, double& mass, double bwmin, double abnd43, double rhodry, double afree, int melt,
    double& dz, double& dlf, double& ss, double ssr, double& por, double vsolid, int lcode,
    int& idel, double& epor, int ipond, double& vice, double& vliq) {
  // Phase: at or above the melting point all water is liquid.
  if (t - tfreeze_d > -1e-6) {
    td = 0.0;
    td13 = 0.0;
    fl = 1.0;
    dlf = 1.0;
    if (ipond == 0 && lcode < 2) {
      // Snow with no ice left: shrink it to nothing and flag it for merging;
      // its mass stays as liquid in a vanishing thickness.
      t = tfreeze_d;
      idel = 1;
      dz = 1e-12;
      bw = mass / dz;
      bl = bw;
      bi = 0.0;
      return;
    }
    bl = bw;
  } else {
    td = tfreeze_d - t;
    const double x = afree * td;
    dlf = x > 1000.0 ? 0.0 : 1.0 / (x * x + 1.0);
    if (bwmin > 0.0) td13 = std::pow(td, 0.3333333432674408);
    if (melt == 0) bl = fliquid(bw, td, bwmin, abnd43, td13, dlf);
    fl = bw > 0.0 ? bl / bw : 1.0;
  }

  if (ss >= 1.0 && bw > 0.0) {
    // Saturated: the pores are full and the water held decides the volume.
    bw = fbwmax(por);
    dz = mass / bw;
    bl = fl * bw;
    bi = bw - bl;
    bt = bw + rhodry;
  } else {
    bi = bw - bl;
    bt = bl + bi + rhodry;
    mass = bt * dz;
  }

  vice = bi / 917.0;
  if (bl < 1000.0) vliq = bl / 1000.0;
  porosty(por, epor, vice, vsolid, lcode);
  ss = fsat(bl, por, ssr, 1.0 - ssr);
}

}  // namespace

void density(double& t, double& bw, double& td, double& td13, double& fl, double& bl,
             double& bi, double& bt, double& mass, double bwmin, double abnd43,
             double rhodry, double afree, int melt, double& dz, double& dlf, double& ss,
             double /*rhoi*/, double ssr, double& por, double vsolid, int lcode, int& idel,
             double& epor, int ipond, double& vice, double& vliq, double /*rhow*/) {
  density_body(t, bw, td, td13, fl, bl, bi, bt, mass, bwmin, abnd43, rhodry, afree, melt, dz, dlf,
               ss, ssr, por, vsolid, lcode, idel, epor, ipond, vice, vliq);
}

void density_old(Column& c, const LayerTypes& lt, const PhysConst& /*pc*/, int i) {
  const int k = c.ltype(i);
  density_body(c.to(i), c.bwo(i), c.td(i), c.td13(i), c.fl(i), c.blo(i), c.bi(i), c.bt(i),
               c.mass(i), lt.bwmin(k), lt.abnd43(k), lt.rhodry(k), lt.afree(k), 0, c.dzo(i),
               c.dlf(i), c.sso(i), c.ssr(i), c.por(i), lt.vsolid(k), lt.lcode(k), c.idel(i),
               c.epor(i), c.ipond(i), c.vice(i), c.vliq(i));
}

void density_new(Column& c, const LayerTypes& lt, const PhysConst& /*pc*/, int i) {
  const int k = c.ltype(i);
  density_body(c.t(i), c.bw(i), c.td(i), c.td13(i), c.fl(i), c.bl(i), c.bi(i), c.bt(i),
               c.mass(i), lt.bwmin(k), lt.abnd43(k), lt.rhodry(k), lt.afree(k), c.melt(i),
               c.dz(i), c.dlf(i), c.ss(i), c.ssr(i), c.por(i), lt.vsolid(k), lt.lcode(k),
               c.idel(i), c.epor(i), c.ipond(i), c.vice(i), c.vliq(i));
}

}  // namespace talvern
