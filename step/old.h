#pragma once

#include "column/state.h"
#include "step/isa.h"

namespace talvern {

// Promotes the new level to the old one after an accepted step and keeps the
// per-step copies of the met and surface values. During the initial pass
// (init = 1) the node arrays of both levels are left as they are.
void old(Column& c, MetState& met, SfcFlux& sf, StepCtl& st);

// The node fields of the promotion, nodes 1..n, with the kernel of the given
// instruction set (the processor must have it). `whole` promotes every field;
// otherwise only the per-pass ones (dmdt, sabs, hliq). The face n+1 is not
// touched.
void promote_nodes(Column& c, bool whole, StepIsa isa);

}  // namespace talvern
