// The node balance the time loop computes itself: net liquid outflow of every
// node, its water mass, thickness and bulk density over the step, the flags of
// emptied or thin nodes.
#pragma once

#include <vector>

#include "column/events.h"
#include "column/state.h"

namespace talvern {

// Net liquid outflow of every node after the water flow; stops when a
// saturated node below the surface has a net flow.
void net_outflow(Column& c);

// Water mass, thickness and bulk water density of every node, then the
// thin/removal flags of the surface node. An emptied node keeps its water;
// the outflow it could not give is taken back from the node below, or, for
// the lowest snow node, returned as rs.ubpass (kg/m^2/s), the correction of
// the flux across the base of the snow; its own net outflow is then zero. The
// emptied snow nodes are listed in rs.emptied, top first. At steps of at most
// cfg.dtmin a snow node drained of more ice than it could freeze is emptied
// too. A new snow node emptied in its first step is recorded in `events`.
void mass_update(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
                 const MetState& met, StepCtl& st, RunStats& rs, Events& events);

// Once the step is accepted and its flows are booked: the face below each
// emptied snow node carries, at the new level, the flux that reaches the node
// from above, the water it passed on. The outflow the flow scheme gave that
// face never left the node, so it must not return as the next step's
// old-level flux.
void pass_on_faces(Column& c, const std::vector<int>& emptied);

}  // namespace talvern
