// Splitting a top node that has grown too thick.
#pragma once

#include "column/events.h"
#include "column/state.h"

namespace talvern {

// Called after an accepted step, on the old level, when no precipitation
// falls. Splits the top node when it is thicker than pc.dzmaxt, or else the
// node below it when that one is thicker than pc.dzmax2 or 0.9*pc.dznew: two thirds
// of the thickness, heat source and mass stay in the lower half, one third
// goes to the upper; the intensive state (and the absorbed solar radiation)
// is the same in both. Nodes above the split shift up one slot with the top-face
// fluxes. The liquid fraction kept for the next step (c.flo) of both halves
// is set to their fl. At most one split per call, recorded in `events`.
void subdivide(Column& c, LayerTypes& lt, const PhysConst& pc, Events& events);

}  // namespace talvern
