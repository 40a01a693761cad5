// Effective thermal conductivity of the nodes.
#pragma once

#include "column/state.h"

namespace talvern {

// Effective thermal conductivity of every node.
void conductivity(Column& c, const LayerTypes& lt, const PhysConst& pc, const StepCtl& st);

}  // namespace talvern
