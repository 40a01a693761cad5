// Merging a snow node that is too thin, too light or melted away.
#pragma once

#include "column/events.h"
#include "column/state.h"

namespace talvern {

// Called after every accepted step, on the old level. Finds the first snow
// node (from the bottom) that is marked idel, or is thinner than pc.dzmin or
// lighter than 80*pc.dzmin kg/m^2 (a thin top node only while no snow falls and
// it is not a pond), and merges it with its thinner snow neighbour; the
// last snow node is dropped instead (" All snow is gone") and its water
// leaves at the base of the snow: mass(n) is subtracted from rs.uflow (kg/m^2,
// negative down). At most one pair
// per call; after a merge the next step is 1 s long. Nodes above the merged
// pair shift down one slot and the vacated top slot is cleared. The merge
// or drop is recorded in `events`.
void combinenodes(Column& c, LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
                  MetState& met, StepCtl& st, RunStats& rs, Events& events);

}  // namespace talvern
