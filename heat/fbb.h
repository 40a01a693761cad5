// Explicit half of the heat balance of every node.
#pragma once

#include "column/state.h"

namespace talvern {

// Evaluates, on the temperature profile of level lv (to or t), half the net
// heat gained by every node 1..n from conduction (akn), water advection in
// the snow (acv) and absorbed solar radiation (sabs), and adds qs (half the
// surface flux) to the top node. Writes the level's heat source (bbo or bb)
// of nodes 1..n and qnbot, the flux across the lower face of the top node.
void fbb(Column& c, Level lv, double qs, double& qnbot);

}  // namespace talvern
