// Fractional compaction rates of the snow nodes.
#pragma once

#include <algorithm>
#include <cmath>

#include "column/state.h"
#include "numerics/isa.h"

namespace talvern {

namespace compact_coef {
constexpr double c1 = 2.777e-6;              // destructive-metamorphism rate at 0 C (1/s)
constexpr double c2 = 2.0;                   // factor for wet snow
constexpr double c3 = 0.03999999910593033;   // temperature dependence of metamorphism (1/K)
constexpr double c4 = 0.023;                 // density dependence of the viscosity (m^3/kg)
constexpr double cvis = 0.07999999821186066; // temperature dependence of the viscosity (1/K)
constexpr double cdecay = 0.046;             // decay of metamorphism above its limit (m^3/kg)
constexpr double blwet = 0.009999999776482582;  // liquid density above which snow is wet
constexpr double bicollapse = 250.0;         // ice density below which melt collapses a node
}  // namespace compact_coef

// The arguments of the three exps of node i's rate: the temperature factor
// of destructive metamorphism, its fading above the node's density limit,
// and the viscosity's dependence on temperature and density.
inline void compact_exponents(const Column& c, const RunConfig& cfg, int i, double& xmeta,
                              double& xdecay, double& xvisc) {
  using namespace compact_coef;
  const double bi = c.bi(i);
  const double tdep = tfreeze - c.to(i);
  const double dmlim = std::min(1.15 * c.bdm(i), cfg.rhocmax);
  xmeta = -c3 * tdep;
  xdecay = -cdecay * (bi - dmlim);
  xvisc = -(cvis * tdep + c4 * bi);
}

// Sets c.compr(i) (1/s, negative while the node shrinks) of snow node i as
// the sum of destructive metamorphism, overburden settling and the collapse of
// a melting ice matrix, over the step of st.dto just computed, from the exps
// of compact_exponents' arguments. ovbd is the mass of node i and of every
// node above it (kg/m^2). A saturated node, or one of solid ice, keeps its
// previous compr. Reads the node's bi, to, blo, ss, bwo, fl, flo, udiv, dzo,
// dzcmp, melt and bdm.
inline void compact_rate(Column& c, const PhysConst& pc, const RunConfig& cfg, const StepCtl& st,
                         int i, double ovbd, double emeta, double edecay, double evisc) {
  using namespace compact_coef;
  const double bi = c.bi(i);
  // Pores full of water, or solid ice: no frame left to settle.
  if (c.ss(i) >= 1.0 || bi >= pc.rhoi) return;

  // Destructive metamorphism of new snow, fading above the node's density limit.
  double cr1 = -c1 * emeta;
  const double dmlim = std::min(1.15 * c.bdm(i), cfg.rhocmax);
  if (bi > dmlim) cr1 *= edecay;
  if (c.blo(i) > blwet) cr1 *= c2;

  // Viscous settling under the weight of the snow above.
  const double cr2 = -ovbd * evisc / cfg.Eta0;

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

// The rate of one node, its exps taken one by one.
inline void compact(Column& c, const PhysConst& pc, const RunConfig& cfg, const StepCtl& st,
                    int i, double ovbd) {
  double xmeta, xdecay, xvisc;
  compact_exponents(c, cfg, i, xmeta, xdecay, xvisc);
  compact_rate(c, pc, cfg, st, i, ovbd, std::exp(xmeta), std::exp(xdecay), std::exp(xvisc));
}

// The rates of every snow node of the column (layer code 1 or less), with
// the exps of all nodes taken in one batch, through the vector kernels of
// the run's instruction set.
void compact_column(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
                    const StepCtl& st);

// The same with the instruction set chosen (one isa_available says this
// processor runs): every set gives the same bits.
void compact_column(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
                    const StepCtl& st, Isa isa);

}  // namespace talvern
