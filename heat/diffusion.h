// Diffusion of water vapour through the pore space of the snow.
#pragma once

#include "column/state.h"
#include "numerics/isa.h"

namespace talvern {

// Sets dvap (effective diffusivity times the slope of the saturation vapour
// density, kg/m-s-K), vstor (air-filled pores times that slope, kg/m^3-K),
// vdiv (net vapour loss, kg/m^2-s) and vflux (mean vapour flux through the
// node) from the old temperatures and thicknesses, including the exchange of
// the top node with the air (sf.eao, sf.eso, sf.hlat, sf.hlato). In a column
// without snow only vdiv of the top node is computed.
// pc.dv0: diffusivity in snow at the reference state (m^2/s); cfg.bp:
// pressure (mb); lt.cvice*exp(-lt.lsrv/T)/T and lt.cvwat*exp(-lt.lvrv/T)/T:
// saturation vapour density over ice and water (kg/m^3); lt.vfac: surface
// vapour factor per layer type.
// The nodes go through the vector kernels of the run's instruction set.
void diffusion(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
               const SfcFlux& sf);

// The same with the instruction set chosen (one isa_available says this
// processor runs): every set gives the same bits.
void diffusion(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
               const SfcFlux& sf, Isa isa);

}  // namespace talvern
