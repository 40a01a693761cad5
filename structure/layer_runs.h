// The runs of neighbouring nodes of one layer type: the nodes of a run
// share their material constants, so per-node loops take a run at a time.
#pragma once

#include "column/state.h"
#include "numerics/isa.h"

namespace talvern {

// The runs of nodes 1..n, bottom up.
struct LayerRuns {
  int count = 0;
  Arr1<int, nd> last;  // last node of run k (k = 1..count); the first is last(k-1) + 1
};

// Finds the runs of c's nodes with the kernels of instruction set isa.
void layer_runs(const Column& c, LayerRuns& runs, Isa isa);

}  // namespace talvern
