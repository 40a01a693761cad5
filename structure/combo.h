// Merging two adjacent snow nodes.
#pragma once

#include "column/state.h"

namespace talvern {

// Merges node hi = lo + 1 into node lo on the old level, keeping the mass,
// the water and the enthalpy (sensible heat of ice plus latent heat of the
// liquid on the snow freezing curve of coefficient pc.asnow) of both. Writes
// dzo, to, bwo, mass, bbo, sabso, do and fl of node lo; node hi is untouched.
void combo(Column& c, const PhysConst& pc, int lo, int hi);

}  // namespace talvern
