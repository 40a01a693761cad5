// Penetration and absorption of net solar radiation in the snow.
#pragma once

#include "column/events.h"
#include "column/state.h"

namespace talvern {

// Distributes met.qsnet (W/m^2) over the nodes of the uppermost layer type
// lt.ln, from the surface node n downward, into c.sabs. A node of mass M
// (kg/m^2) and grain diameter d (m) passes exp(-0.003795*M/sqrt(d)) of what
// enters it; the surface node a further exp(-0.002*cfg.bext). Below a
// cumulative mass of 30 kg/m^2 the radiation is taken up entirely by the node
// that crosses the limit; what passes the bottom of the layer type is taken
// up by node nb, the highest node of another type (nb = n - nnode(ln)). Nodes
// 2..n get their sabs and sabs(n+1) = 0; sabs(1) is left unchanged, so with
// nb = 1 what reaches node 1 is not counted. With nb = 0 (the whole column is
// of the uppermost type) node 1 takes up what reaches it.
// c.strans receives the transmission factors of nodes max(nb,1)..n.
// A grain diameter <= 0 in a node within the mass limit is recorded in
// `events` and stops the run.
void sdsol(Column& c, const LayerTypes& lt, const MetState& met, const RunConfig& cfg,
           Events& events);

}  // namespace talvern
