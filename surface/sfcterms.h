// The surface energy terms that the time loop assembles itself: before the
// heat equation is solved the surface flux is linearised about the old
// surface temperature; after it, the fluxes are evaluated at the new one and
// half of their sum goes into the heat sources of the surface node.
#pragma once

#include "column/events.h"
#include "column/state.h"
#include "surface/qturb.h"

namespace talvern {

// Estimated surface temperature, first exchange coefficients, bare-soil
// latent rule, initial-pass fluxes, rain input and the linearised flux.
void sfcterms_first(Column& c, LayerTypes& lt, PhysConst& pc, const RunConfig& cfg,
                    const MetState& met, SfcFlux& sf, const StepCtl& st, QturbSaved& qs,
                    Events& events);

// Fluxes at the new surface temperature and the new-level heat sources.
void sfcterms_second(Column& c, LayerTypes& lt, PhysConst& pc, const RunConfig& cfg,
                     const MetState& met, SfcFlux& sf, QturbSaved& qs, Events& events);

}  // namespace talvern
