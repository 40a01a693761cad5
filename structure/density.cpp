#include "structure/density.h"

#include "numerics/libm.h"

namespace talvern {

DensityMaterial node_material(const Column& c, const LayerTypes& lt, int i) {
  const int k = c.ltype(i);
  return {lt.bwmin(k), lt.abnd43(k), lt.rhodry(k), lt.afree(k), c.ssr(i), lt.vsolid(k),
          lt.lcode(k)};
}

bool density(Column& c, int i, Level lv, const DensityMaterial& mat, int melt) {
  const bool old = lv == Level::old_level;
  double& t = old ? c.to(i) : c.t(i);
  double& bw = old ? c.bwo(i) : c.bw(i);
  double& bl = old ? c.blo(i) : c.bl(i);
  double& dz = old ? c.dzo(i) : c.dz(i);
  double& ss = old ? c.sso(i) : c.ss(i);
  double& mass = c.mass(i);
  double& fl = c.fl(i);
  double& bi = c.bi(i);
  double& por = c.por(i);

  // Phase: at or above the melting point all water is liquid.
  if (t - tfreeze_d > -1e-6) {
    c.td(i) = 0.0;
    c.td13(i) = 0.0;
    fl = 1.0;
    c.dlf(i) = 1.0;
    if (c.ipond(i) == 0 && mat.lcode < 2) {
      // Snow with no ice left: shrink it to nothing; its mass stays as liquid
      // in a vanishing thickness.
      t = tfreeze_d;
      dz = 1e-12;
      bw = mass / dz;
      bl = bw;
      bi = 0.0;
      return true;
    }
    bl = bw;
  } else {
    const double td = tfreeze_d - t;
    c.td(i) = td;
    const double x = mat.afree * td;
    const double dlf = x > 1000.0 ? 0.0 : 1.0 / (x * x + 1.0);
    c.dlf(i) = dlf;
    if (mat.bwmin > 0.0) c.td13(i) = libm::pow(td, 0.3333333432674408);
    if (melt == 0) bl = fliquid(bw, td, mat.bwmin, mat.abnd43, c.td13(i), dlf);
    fl = bw > 0.0 ? bl / bw : 1.0;
  }

  if (ss >= 1.0 && bw > 0.0) {
    // Saturated: the pores are full and the water held decides the volume.
    bw = fbwmax(por);
    dz = mass / bw;
    bl = fl * bw;
    bi = bw - bl;
    c.bt(i) = bw + mat.rhodry;
  } else {
    bi = bw - bl;
    c.bt(i) = bl + bi + mat.rhodry;
    mass = c.bt(i) * dz;
  }

  c.vice(i) = bi / 917.0;
  if (bl < 1000.0) c.vliq(i) = bl / 1000.0;
  porosty(por, c.epor(i), c.vice(i), mat.vsolid, mat.lcode);
  ss = fsat(bl, por, mat.ssr, 1.0 - mat.ssr);
  return false;
}

void density_old(Column& c, const LayerTypes& lt, int i) {
  if (density(c, i, Level::old_level, node_material(c, lt, i), 0)) c.idel(i) = 1;
}

void density_new(Column& c, const LayerTypes& lt, int i) {
  if (density(c, i, Level::new_level, node_material(c, lt, i), c.melt(i))) c.idel(i) = 1;
}

}  // namespace talvern
