// Moving and clearing whole node slots of the column. Merging and splitting
// nodes shift every per-node array of both time levels, face arrays
// included (a face quantity travels with the node above the face).
#pragma once

#include "column/state.h"

namespace talvern {

// Copies every per-node field of node `from` into node `to`.
void copynode(Column& c, int from, int to);

// Sets every per-node field of node i to zero (empty label, zero flags).
void clearnode(Column& c, int i);

// Gives node i's new level the values of its old level (temperature, water,
// liquid, thickness, grain size, heat source, absorbed radiation). Both levels
// are equal after an accepted step; a node rebuilt on the old level by a merge
// or a split keeps them so, or the next mass update of a saturated node would
// start from a thickness that is no longer its own.
void equal_levels(Column& c, int i);

}  // namespace talvern
