#include "structure/density.h"

#include <cmath>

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
    if (mat.bwmin > 0.0) c.td13(i) = std::pow(td, 0.3333333432674408);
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

namespace {

// density() on the new level for nodes a..b of one layer type, written so
// that every node takes the same straight sequence of operations: each
// branch's value is computed and the one the branch would take is chosen,
// with no jump the processor could mispredict and the divisions of
// successive nodes overlapping. Every chosen value comes
// from the same operations on the same operands as in density(); values of
// the branch not taken (a division by zero among them) are discarded. The
// liquid curve's check of a negative depression cannot fail here: a frozen
// node's depression is at least 1e-6 K. td13 of the frozen nodes of a type
// with bound water is set before, by the library's pow.
void density_new_run(Column& c, int a, int b, const DensityMaterial& mt) {
  const bool snow = mt.lcode < 2;
  const bool bound = mt.bwmin > 0.0;
  const double bwmin = mt.bwmin, abnd43 = mt.abnd43, afree = mt.afree, rhodry = mt.rhodry;
  const double vsolid = mt.vsolid;
  for (int i = a; i <= b; ++i) {
    const double t = c.t(i), bw = c.bw(i), bl = c.bl(i), dz = c.dz(i), ss = c.ss(i);
    const double mass = c.mass(i), por = c.por(i), ssr = c.ssr(i);

    // Phase.
    const int ipond = c.ipond(i), melt = c.melt(i), idel0 = c.idel(i);
    const double td13 = c.td13(i), bt0 = c.bt(i), vice0 = c.vice(i), vliq0 = c.vliq(i);
    const double epor0 = c.epor(i);
    const bool warm = t - tfreeze_d > -1e-6;
    const bool gone = warm & (ipond == 0) & snow;  // snow with no ice left
    const double td = tfreeze_d - t;
    const double x = afree * td;
    const double dlfx = 1.0 / (x * x + 1.0);
    const double dlf = x > 1000.0 ? 0.0 : dlfx;
    const double free = (bw - bwmin) * dlf;
    const double boundw = bwmin / (1.0 + abnd43 * td13 * td);
    const double curve = bound ? free + boundw : free;
    const double blf = melt == 0 ? curve : bl;  // liquid of a frozen node
    const double bl1 = warm ? bw : blf;
    const double flf = blf / bw;
    const double fl = warm ? 1.0 : (bw > 0.0 ? flf : 1.0);
    c.td(i) = warm ? 0.0 : td;
    c.td13(i) = warm ? 0.0 : td13;
    c.fl(i) = fl;
    c.dlf(i) = warm ? 1.0 : dlf;

    // Saturated: the pores are full and the water held decides the volume.
    const bool sat = (ss >= 1.0) & (bw > 0.0);
    const double bwmax = fbwmax(por);
    const double bw2 = sat ? bwmax : bw;
    const double dzsat = mass / bwmax;
    const double dz2 = sat ? dzsat : dz;
    const double bl2 = sat ? fl * bwmax : bl1;
    const double bi = bw2 - bl2;
    const double bt = sat ? bw2 + rhodry : bl2 + bi + rhodry;
    const double mass2 = sat ? mass : bt * dz;

    const double vice = bi / 917.0;
    const double vliqn = bl2 / 1000.0;
    const double vliq = bl2 < 1000.0 ? vliqn : vliq0;
    double pn = snow ? 1.0 - vice : 1.0 - vsolid;
    double en = snow ? pn : pn - vice;
    pn = pn > 1.0 ? 1.0 : pn;
    pn = pn < 0.0 ? 0.0 : pn;
    en = en > 1.0 ? 1.0 : en;
    en = en < 0.0 ? 0.0 : en;
    // fsat: the numerator of a wet node, or that of a dry one, over 1 - ssr.
    const double ssr1 = 1.0 - ssr;
    const double wetnum = bl2 / (1000.0 * pn) - ssr;
    const double num = (bl2 > 0.0) & (pn > 0.0) ? wetnum : -ssr;
    const double xs = num / ssr1;
    const double ssn = xs > 1.0 ? 1.0000001 : xs;

    // A melted-away node shrinks to nothing, its mass kept as liquid in a
    // vanishing thickness; its other fields stay as they were.
    const double bwg = mass / 1e-12;
    c.t(i) = gone ? tfreeze_d : t;
    c.dz(i) = gone ? 1e-12 : dz2;
    c.bw(i) = gone ? bwg : bw2;
    c.bl(i) = gone ? bwg : bl2;
    c.bi(i) = gone ? 0.0 : bi;
    c.bt(i) = gone ? bt0 : bt;
    c.mass(i) = gone ? mass : mass2;
    c.vice(i) = gone ? vice0 : vice;
    c.vliq(i) = gone ? vliq0 : vliq;
    c.por(i) = gone ? por : pn;
    c.epor(i) = gone ? epor0 : en;
    c.ss(i) = gone ? ss : ssn;
    c.idel(i) = gone ? 1 : idel0;
  }
}

}  // namespace

void density_new_column(Column& c, const LayerTypes& lt) {
  for (int a = 1; a <= c.n;) {
    // A run of nodes of one layer type shares its material constants.
    int b = a;
    while (b < c.n && c.ltype(b + 1) == c.ltype(a)) ++b;
    const DensityMaterial mt = node_material(c, lt, a);
    if (mt.bwmin > 0.0) {
      for (int i = a; i <= b; ++i)
        if (!(c.t(i) - tfreeze_d > -1e-6))
          c.td13(i) = std::pow(tfreeze_d - c.t(i), 0.3333333432674408);
    }
    density_new_run(c, a, b, mt);
    a = b + 1;
  }
}

}  // namespace talvern
