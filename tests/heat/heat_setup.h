// Small builders of layer types and columns for the heat tests.
#pragma once

#include <cmath>

#include "column/state.h"

namespace heattest {

using namespace talvern;

// Melt-zone limits of a layer type from its freezing-curve coefficients.
inline void meltzone(LayerTypes& lt, int k, const PhysConst& pc) {
  const double a = lt.afree(k);
  const double w = lt.cvdry(k) <= 0.0 ? 1.0
                                      : ((1.0 - lt.vsolid(k)) * pc.rhoi + lt.bwmin(k)) / 2.0;
  const double g = a * a * (w * pc.cice + lt.cvdry(k)) / pc.lf;
  lt.tfrz(k) = 273.15 - std::pow(2.0 * w / g, 0.33333);
  lt.tthaw(k) = 273.15 - (w * pc.cl + lt.cvdry(k)) / (2.0 * pc.lf * w * a * a);
  lt.tdfrz(k) = 273.15 - lt.tfrz(k);
  lt.tdfrz13(k) = std::pow(lt.tdfrz(k), 0.33333);
  lt.flfrz(k) = 1.0 / (std::pow(a * lt.tdfrz(k), 2) + 1.0);
  lt.tdthaw(k) = 273.15 - lt.tthaw(k);
  lt.tdthaw13(k) = std::pow(lt.tdthaw(k), 0.33333);
  lt.flthaw(k) = 1.0 / (std::pow(a * lt.tdthaw(k), 2) + 1.0);
}

inline void snow_type(LayerTypes& lt, int k, const PhysConst& pc) {
  lt.lcode(k) = 1;
  lt.afree(k) = 100.0;
  lt.bwmin(k) = 0.0;
  lt.rhodry(k) = 0.0;
  lt.cvdry(k) = 0.0;
  lt.vfac(k) = 1.0;
  meltzone(lt, k, pc);
}

// A soil of plasticity plast, dry density 1300 kg/m^3, solids 2700 kg/m^3.
inline void soil_type(LayerTypes& lt, int k, const PhysConst& pc, double plast) {
  lt.lcode(k) = 2;
  lt.rhodry(k) = 1300.0;
  lt.rhosol(k) = 2700.0;
  lt.cpsol(k) = 800.0;
  lt.afree(k) = 0.20000000298023224 / (plast + 0.009999999776482582);
  lt.abnd(k) = 0.009999999776482582 / (plast + 0.10000000149011612);
  lt.bwmin(k) = lt.rhodry(k) * 0.75 * plast;
  lt.abnd43(k) = std::pow(lt.abnd(k), 1.3333333730697632);
  lt.abnd13(k) = std::pow(lt.abnd(k), 1.0 / 3.0);
  lt.abnd23(k) = lt.abnd13(k) * lt.abnd13(k);
  lt.cvdry(k) = lt.rhodry(k) * lt.cpsol(k);
  lt.vsolid(k) = lt.rhodry(k) / lt.rhosol(k);
  lt.vfac(k) = 1.0;
  meltzone(lt, k, pc);
}

// Node i at temperature T with bulk water bw: the old-level derived fields
// the heat routines read, consistent with the freezing curve.
inline void set_node(Column& c, const LayerTypes& lt, int i, int k, double T, double bw,
                     double dz, double thk) {
  c.ltype(i) = k;
  c.to(i) = T;
  c.t(i) = T;
  c.bw(i) = c.bwo(i) = bw;
  c.dz(i) = c.dzo(i) = dz;
  c.thk(i) = thk;
  const double td = T < 273.15 ? 273.15 - T : 0.0;
  c.td(i) = td;
  c.td13(i) = std::pow(td, 1.0 / 3.0);
  const double x = lt.afree(k) * td;
  c.dlf(i) = x > 1000.0 ? 0.0 : 1.0 / (x * x + 1.0);
  double bl = (bw - lt.bwmin(k)) * c.dlf(i);
  if (lt.bwmin(k) > 0.0) bl += lt.bwmin(k) / (1.0 + lt.abnd43(k) * c.td13(i) * td);
  c.bl(i) = c.blo(i) = bl;
  c.fl(i) = bw > 0.0 ? bl / bw : 1.0;
  c.bt(i) = bw + lt.rhodry(k);
  c.mass(i) = c.bt(i) * dz;
  c.vice(i) = (bw - bl) / 917.0;
  c.vliq(i) = bl / 1000.0;
  c.por(i) = lt.lcode(k) <= 1 ? 1.0 - c.vice(i) : 1.0 - lt.vsolid(k);
  c.epor(i) = lt.lcode(k) <= 1 ? c.por(i) : c.por(i) - c.vice(i);
  c.ss(i) = c.sso(i) = -0.04 / 0.96;
  c.ssr(i) = 0.04;
  c.tfac(i) = 1.0;
  c.toff(i) = 0.0;
  c.ci(i) = 7.8 * T - 13.3;
}

}  // namespace heattest
