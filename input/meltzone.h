// Temperature limits of the melt zone of one layer type.
#pragma once

#include "column/state.h"

namespace talvern {

// From bwmin, cvdry, afree and vsolid of layer type k computes the melt-zone
// limits tthaw(k) and tfrz(k) (K), their depressions below 273.15 K, the cube
// roots of those and the free-water liquid fractions there.
void meltzone(LayerTypes& lt, int k, const PhysConst& pc);

}  // namespace talvern
