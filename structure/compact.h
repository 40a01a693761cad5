// Fractional compaction rate of one snow node.
#pragma once

#include <algorithm>
#include <cmath>

#include "column/state.h"

namespace talvern {

// Sets c.compr(i) (1/s, negative while the node shrinks) of snow node i as
// the sum of destructive metamorphism, overburden settling and the collapse of
// a melting ice matrix, over the step of st.dto just computed. ovbd is the
// mass of node i and of every node above it (kg/m^2). A saturated node, or one
// of solid ice, keeps its previous compr. Reads the node's bi, to, blo, ss,
// bwo, fl, flo, udiv, dzo, dzcmp, melt and bdm.
// Inline: it is evaluated for every snow node on most passes.
inline void compact(Column& c, const PhysConst& pc, const RunConfig& cfg, const StepCtl& st,
                    int i, double ovbd) {
  constexpr double c1 = 2.777e-6;              // destructive-metamorphism rate at 0 C (1/s)
  constexpr double c2 = 2.0;                   // factor for wet snow
  constexpr double c3 = 0.03999999910593033;   // temperature dependence of metamorphism (1/K)
  constexpr double c4 = 0.023;                 // density dependence of the viscosity (m^3/kg)
  constexpr double cvis = 0.07999999821186066; // temperature dependence of the viscosity (1/K)
  constexpr double cdecay = 0.046;             // decay of metamorphism above its limit (m^3/kg)
  constexpr double blwet = 0.009999999776482582;  // liquid density above which snow is wet
  constexpr double bicollapse = 250.0;         // ice density below which melt collapses a node

  const double bi = c.bi(i);
  // Pores full of water, or solid ice: no frame left to settle.
  if (c.ss(i) >= 1.0 || bi >= pc.rhoi) return;

  const double tdep = tfreeze - c.to(i);

  // Destructive metamorphism of new snow, fading above the node's density limit.
  double cr1 = -c1 * std::exp(-c3 * tdep);
  const double dmlim = std::min(1.15 * c.bdm(i), cfg.rhocmax);
  if (bi > dmlim) cr1 *= std::exp(-cdecay * (bi - dmlim));
  if (c.blo(i) > blwet) cr1 *= c2;

  // Viscous settling under the weight of the snow above.
  const double cr2 = -ovbd * std::exp(-(cvis * tdep + c4 * bi)) / cfg.Eta0;

  // Melting removes ice from the frame: the node shrinks with the ice lost,
  // at any density at the surface, only while still light below it.
  double cr3 = 0.0;
  if (c.melt(i) > 0) {
    const double flo = c.flo(i), dzcmp = c.dzcmp(i);
    const double rate = (c.fl(i) - flo) * c.bwo(i) * c.dzo(i) / st.dto + (1.0 - flo) * c.udiv(i);
    if (rate > 0.0 && bi * dzcmp > 0.0 && (bi < bicollapse || i == c.n))
      cr3 = -rate / (bi * dzcmp);
  }

  c.compr(i) = cr1 + cr2 + cr3;
}

}  // namespace talvern
