// Mid-point heights of the nodes and the depth of the snow.
#pragma once

#include "column/state.h"

namespace talvern {

// From the thicknesses dz(1..n) fills z(1..n), the height of each node's
// mid-point above the bottom of the column (m), and hs, the summed thickness
// of the snow nodes nsoil+1..n (m). Node 1 is never counted in hs.
void fz(NodeArr<double>& z, const NodeArr<double>& dz, double& hs, int nsoil, int n);

}  // namespace talvern
