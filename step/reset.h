#pragma once

#include "column/state.h"

namespace talvern {

// Rebuilds the derived old-level state of the nodes after a rejected step, so
// that the step can be computed again with a shorter length. Neither dt nor
// the new-level fields are restored: the next pass recomputes them.
void reset(Column& c, const LayerTypes& lt, const StepCtl& st);

}  // namespace talvern
