#pragma once

#include "column/state.h"

namespace talvern {

// Promotes the new level to the old one after an accepted step and keeps the
// per-step copies of the met and surface values. During the initial pass
// (init = 1) the node arrays of both levels are left as they are.
void old(Column& c, MetState& met, SfcFlux& sf, StepCtl& st);

}  // namespace talvern
