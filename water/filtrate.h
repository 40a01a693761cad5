// Percolation of liquid water through one stretch of wet snow over a step.
#pragma once

#include "column/state.h"

namespace talvern {

// Solves the liquid-water balance of nodes nb (bottom) to nt (top) of a wet
// stretch over the step dt: Crank-Nicolson average of the old and new fluxes,
// gravity outflow fa*ss^3 linearised about the old state, and a melt supply
// from each node's energy balance. Writes c.ss and c.u (face below each node)
// of the stretch's nodes. A stretch whose top is the surface node takes the
// rain input c.u(n+1); one whose top lies lower receives no new inflow.
// A surface node lighter than 80*pc.dzmin holds no water: its saturation is the
// one that drains its liquid in excess of the residual water.
// Reads the old level (sso, uo, dzo, hliqo, bbo, sabso), sabs, compr, d, bi,
// ssr, por, mass, to; sf.qtop0, sf.qtop1, sf.qnboto; met.flprcp; st.dt; pc.lf.
// Stops the run when a node of the stretch was saturated at the old level.
void filtrate(Column& c, const LayerTypes& lt, const PhysConst& pc, const MetState& met,
              const SfcFlux& sf, const StepCtl& st, int nb, int nt);


}  // namespace talvern
