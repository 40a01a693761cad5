// Constants derived once per layer type, and the node set-up that uses them.
#pragma once

#include <ostream>

#include "column/state.h"

namespace talvern {

// Completes the layer-type table (freezing curves, bound water, dry heat
// capacity, soil conductivities, melt zone, transfer coefficients), gives
// every node its ltype, layername and (snow) ssr, sets soil nodes' do and
// limits their bwo, sets zsoil, z, hsnow, nold, toff(1), tfac(1) and the
// snow and vapour scalars of lt. Warnings go to `console`.
void calconstant(Column& c, LayerTypes& lt, const RunConfig& cfg, const PhysConst& pc,
                 std::ostream& console);

}  // namespace talvern
