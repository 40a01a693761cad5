// A small snow-on-soil column for the structure tests: soil nodes of layer
// type 1 (clay) below snow nodes of layer type 2, built on the old level and
// with both levels equal, as after an accepted step.
#pragma once

#include <cmath>

#include "column/state.h"
#include "structure/density.h"

namespace talvern::structure_test {

constexpr double ci_factor = 7.800000190734863;  // 7.8 in single precision
constexpr double ci_offset = 13.300000190734863; // 13.3 in single precision

struct SnowColumn {
  Column c;
  LayerTypes lt;
  PhysConst pc;
  MetState met;
  StepCtl st;

  SnowColumn() {
    lt.ln = 2;
    lt.lcode(1) = 2;
    lt.lcode(2) = 1;
    lt.soilname(1) = "   Clay   ";
    lt.soilname(2) = "   Snow   ";
    lt.afree(1) = 10.0;
    lt.afree(2) = pc.asnow;
    lt.vsolid(1) = 0.5;
    lt.rhodry(1) = 1300.0;
    lt.tthaw(2) = 273.15;
    lt.tfrz(2) = 273.05;
    lt.tthawsn = 273.15;
    lt.tfrzsn = 273.05;
    lt.ssdry = -0.04 / 0.96;
    st.dt = 60.0;
  }

  void sync(int i) {
    c.t(i) = c.to(i);
    c.bw(i) = c.bwo(i);
    c.bl(i) = c.blo(i);
    c.dz(i) = c.dzo(i);
    c.ss(i) = c.sso(i);
    c.d(i) = c.do_(i);
    c.ci(i) = ci_factor * c.to(i) - ci_offset;
    c.flo(i) = c.fl(i);
  }

  // Soil node above the current top (only before any snow is added).
  void add_soil(double t, double bw, double dz) {
    const int i = ++c.n;
    c.nsoil = i;
    lt.nnode(1) += 1;
    c.ltype(i) = 1;
    c.layername(i) = lt.soilname(1);
    c.to(i) = t;
    c.bwo(i) = bw;
    c.dzo(i) = dz;
    c.ssr(i) = 0.05;
    c.sso(i) = 0.0;
    c.do_(i) = 0.0001;
    density_old(c, lt, i);
    sync(i);
  }

  // Dry snow node of temperature t, bulk water bw and thickness dz on top.
  void add_snow(double t, double bw, double dz, double dgrain = 2e-4) {
    const int i = ++c.n;
    lt.nnode(2) += 1;
    c.ltype(i) = 2;
    c.layername(i) = lt.soilname(2);
    c.to(i) = t;
    c.bwo(i) = bw;
    c.dzo(i) = dz;
    c.ssr(i) = 0.04;
    c.sso(i) = lt.ssdry;
    c.do_(i) = dgrain;
    c.bdm(i) = 200.0;
    density_old(c, lt, i);
    sync(i);
    c.nosnow = 0;
  }
};

// Water of the nodes lo..hi (kg/m^2).
inline double water(const Column& c, int lo, int hi) {
  double w = 0.0;
  for (int i = lo; i <= hi; ++i) w += c.mass(i);
  return w;
}

// Enthalpy (J/m^2) of snow nodes lo..hi relative to ice at the melting point:
// sensible heat of the mass at specific heat ci, plus the latent heat of the
// liquid that the freezing curve 1/(1 + (a*td)^2) holds at each temperature.
inline double enthalpy(const Column& c, int lo, int hi, double ci, double a, double lf) {
  double h = 0.0;
  for (int i = lo; i <= hi; ++i) {
    const double td = tfreeze - c.to(i);
    const double liquid = c.bwo(i) * c.dzo(i) / (1.0 + (a * td) * (a * td));
    h += -ci * td * c.mass(i) + lf * liquid;
  }
  return h;
}

}  // namespace talvern::structure_test
