// Explicit half of the heat balance of every node.
#pragma once

#include "column/state.h"

namespace talvern {

// Evaluates, on the temperature profile T (old or new level), half the net
// heat gained by every node 1..n from conduction (akn), water advection in
// the snow (acv) and absorbed solar radiation (sabs), and adds qs (half the
// surface flux) to the top node. Writes bbout(1..n) and qnbot, the flux
// across the lower face of the top node.
void fbb(const NodeArr<double>& akn, const NodeArr<double>& T, const NodeArr<double>& sabs,
         const NodeArr<double>& acv, double qs, NodeArr<double>& bbout, int n, double& qnbot,
         int nsoil);

}  // namespace talvern
