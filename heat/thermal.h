// Crank-Nicolson solution of the heat equation over one trial step.
#pragma once

#include "column/events.h"
#include "column/state.h"

namespace talvern {

// Advances the temperatures t of the column over st.dt. Reads the thermal
// parameters of the nodes (cdt, akn, acv, tfac, toff, hflow, dbldt), to, bw,
// dz, mass, melt, udiv, sabs, bbo, ci, dmdt, the half surface flux
// sf.qtop0 + sf.qtop1*T, and met.prcp, met.tprcp, met.ionset. Melt-zone nodes
// get their new bl as well. A thin top node (mass <= 80*dzmin) has its
// temperature prescribed, its melt flag cleared and ithin(n) set (dzmin of
// pc); the step limits are cfg.dtmin and cfg.errtallowd.
// Returns 1 when the step was rejected (a node crossed its whole melt zone,
// or the phase-change conversion rejected it): st.dt has been shortened, and
// the caller resets the step before it is retried. Returns 0 otherwise. The
// warnings of the phase-change conversion are recorded in `events`.
int thermal(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
            const MetState& met, const SfcFlux& sf, StepCtl& st, Events& events);

}  // namespace talvern
