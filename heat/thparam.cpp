#include "heat/thparam.h"

#include <cmath>
#include <cstring>

#include "heat/dblcurve.h"
#include "heat/layer_run.h"
#include "numerics/isa.h"
#include "numerics/libm.h"

namespace talvern {

namespace {
// sqrt(2) to 8 and to 7 figures: each term of the bound-water integral has its
// own, and its last bits reach the printed values through the step control.
constexpr double sqrt2_a = 1.4142136;
constexpr double sqrt2_b = 1.414213;

// The coefficients of node i. This is the statement of the formulas: the
// generic code runs it for every node, the vector sweeps leave to it the few
// nodes they do not cover.
inline void thparam_node(Column& c, const LayerTypes& lt, const PhysConst& pc, double dt, int i) {
  const double cl = pc.cl;
  const int k = c.ltype(i);
  const double to = c.to(i);
  if (to > tfreeze_d) {
    // Thawed: all water liquid, no latent storage.
    c.hflow(i) = cl * to;
    c.hliq(i) = c.hflow(i);
    c.dbldt(i) = 0.0;
    c.ct(i) = (cl * c.bw(i) + lt.cvdry(k)) / c.bt(i);
    c.cdt(i) = c.bt(i) * c.ct(i) * c.dz(i) / dt;
    c.toff(i) = 0.0;
    c.tfac(i) = 1.0;
  } else {
    const double ci = 7.8 * to - 13.3;
    c.ci(i) = ci;
    if (c.udiv(i) != 0.0) {
      // Sensible enthalpy of the water, taken as liquid at the melting point
      // and cooled along the ice heat capacity.
      double hliq = (cl - ci) * tfreeze_d + ci * to;
      // (A soil node without water is skipped here, where 1/bw would be
      // infinite; with water the correction is applied unchanged.)
      if (lt.lcode(k) > 1 && c.bw(i) > 0.0) {
        // Soil: subtract the heat of the water that froze between the melting
        // point and td, the integrals of the free and bound liquid curves.
        const double td = c.td(i);
        const double td13 = c.td13(i);
        const double afree = lt.afree(k);
        const double bwmin = lt.bwmin(k);
        const double s2 = lt.abnd23(k) * (td13 * td13);
        const double B = s2 + 1.0;
        const double C = lt.abnd13(k) * sqrt2_a * td13;
        const double F = (c.bw(i) - bwmin) * std::atan(afree * td) / afree;
        const double D = lt.abnd(k) * sqrt2_b;
        const double E = 0.75 * bwmin;
        const double G = 2.0 * std::atan(C / (1.0 - s2));
        hliq -= (cl - ci) * (1.0 / c.bw(i)) * ((libm::log((B - C) / (B + C)) + G) * E / D + F);
      }
      c.hliq(i) = hliq;
      // Leaving water carries the latent heat of its frozen share as well.
      c.hflow(i) = hliq - (1.0 - c.dlf(i)) * pc.lf;
    } else {
      c.hliq(i) = 0.0;
      c.hflow(i) = 0.0;
    }

    int melt = c.melt(i);
    double td = c.td(i), td13 = c.td13(i), dlf = c.dlf(i);
    if (melt != 0 && c.bw(i) >= 1.0 && td < lt.tdthaw(k)) {
      // A melt-zone node lies at least tdthaw below melting. Within 1e-6 K of
      // melting its recorded depression is rounded to 0, which would give a
      // flat curve and an infinite tfac; only then is the slope taken at the
      // top of the zone instead, which keeps tfac finite.
      td = lt.tdthaw(k);
      td13 = lt.tdthaw13(k);
      dlf = lt.flthaw(k);
    }
    c.dbldt(i) = dblcurve(td, c.bw(i), lt.bwmin(k), lt.afree(k), lt.abnd43(k), td13, dlf, melt);
    const double fl = c.fl(i);
    c.ct(i) = ((cl * fl + (1.0 - fl) * ci) * c.bw(i) + lt.cvdry(k)) / c.bt(i);
    if (melt != 0 && c.bw(i) >= 1.0) {
      // Solved for the liquid change: latent heat is carried by the variable.
      c.tfac(i) = 1.0 / c.dbldt(i);
      c.toff(i) = to;
      c.cdt(i) = (pc.ls * c.vstor(i) + c.bt(i) * c.ct(i)) * c.dz(i) / dt;
    } else {
      // Apparent heat capacity including the latent heat of the curve.
      c.cdt(i) =
          (pc.ls * c.vstor(i) + pc.lf * c.dbldt(i) + c.bt(i) * c.ct(i)) * c.dz(i) / dt;
      c.toff(i) = 0.0;
      c.tfac(i) = 1.0;
    }
  }
  // Half the series conductance of the two half-nodes across the face below.
  c.akn(i) = c.thk(i - 1) * c.thk(i) / (c.dz(i - 1) * c.thk(i) + c.thk(i - 1) * c.dz(i));
  // Half the heat advected by the water crossing that face (u < 0 downward).
  c.acv(i) = -(cl / 2.0) * c.u(i);
}

// The constants of a run of nodes of one layer type.
struct ThparamRun {
  double cl, lf, ls, dt, half_cl;
  double cvdry, bwmin, afree, abnd43, tdthaw, tdthaw13, flthaw;
};

}  // namespace

// The vector sweeps: every node of a run the same straight sequence, both
// sides of each branch computed and the one the node takes chosen, with the
// operations of thparam_node on the same operands in the same order.
namespace {
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
namespace thparam_avx512 {
constexpr int W = 8;
using D = double __attribute__((vector_size(64)));
using I = int __attribute__((vector_size(32)));
#include "heat/thparam_lanes.inc"
}  // namespace thparam_avx512
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace thparam_avx2 {
constexpr int W = 4;
using D = double __attribute__((vector_size(32)));
using I = int __attribute__((vector_size(16)));
#include "heat/thparam_lanes.inc"
}  // namespace thparam_avx2
#pragma GCC pop_options
}  // namespace

void thparam(Column& c, const LayerTypes& lt, const PhysConst& pc, const StepCtl& st) {
  const double dt = st.dt;
  const Isa isa = kernel_isa();
  if (isa == Isa::generic) {
    for (int i = 2; i <= c.n; ++i) thparam_node(c, lt, pc, dt, i);
    return;
  }
  for (int first = 2; first <= c.n;) {
    const int k = c.ltype(first);
    const int last = layer_run_last(c, first);
    const int len = last - first + 1;
    if (len < thparam_avx2::W) {
      for (int i = first; i <= last; ++i) thparam_node(c, lt, pc, dt, i);
    } else {
      const ThparamRun r{pc.cl,         pc.lf,        pc.ls,          dt,
                         -(pc.cl / 2.0), lt.cvdry(k),  lt.bwmin(k),    lt.afree(k),
                         lt.abnd43(k),  lt.tdthaw(k), lt.tdthaw13(k), lt.flthaw(k)};
      // A run too short for the AVX-512 sweep takes the AVX2 one: the bits
      // are the same.
      const bool flowing = isa == Isa::avx512 && len >= thparam_avx512::W
                               ? thparam_avx512::sweep(c, r, first, last)
                               : thparam_avx2::sweep(c, r, first, last);
      // Frozen soil with water flowing: the enthalpy of its water takes the
      // curve's integrals (atan, log), left to the node's own code.
      if (flowing && lt.lcode(k) > 1)
        for (int i = first; i <= last; ++i)
          if (!(c.to(i) > tfreeze_d) && c.udiv(i) != 0.0 && c.bw(i) > 0.0)
            thparam_node(c, lt, pc, dt, i);
    }
    first = last + 1;
  }
}

}  // namespace talvern
