// The outflow table: water in the lowest wet stretch of the snow.
#pragma once

#include <ostream>

#include "column/state.h"

namespace talvern {

// Writes one line per node of stretch k (top node first) to the outflow file:
// time, rain input u(n+1), old and new effective saturation, flux u, bulk
// water density, liquid fraction, conductivity for water and grain diameter.
// When ifout is 1 the table header comes first; ifout is then cleared. The
// main loop passes k = fs.nseg, the lowest stretch. Writes nothing for a k
// that names no stretch.
void outfiltrate(std::ostream& outflow, int& ifout, const FlowSegs& fs, const Column& c,
                 const LayerTypes& lt, int ihour, double dtsum, int k, int jday);

}  // namespace talvern
