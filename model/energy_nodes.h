// The per-node parts of the energy budget's sweeps, four nodes at a time
// with AVX2. Each gives, node by node, the bits of the scalar expressions in
// model/energy.cpp; the sums over the nodes stay there, in node order.
#pragma once

#include <cstdint>

#include "column/state.h"

namespace talvern {

// heat[i] = the heat content of node i on the new level, for i = 1..c.n
// (heat[0] unused), as node_heat(c, lt, pc, i, false).
void new_level_heats(const Column& c, const LayerTypes& lt, const PhysConst& pc, double* heat);

// The phase-change conversion of the linear solution, node by node for
// i = 2..c.n: tl[i], its temperature, and term[i], the change of the node's
// sensible heat, (cdt dt - ls vstor dz) (t - tl); bit i of `moved` set where
// tl differs from t (or either is not a number), in words of 64 nodes (at
// least c.n / 64 + 2 of them). `thin` when the top node's temperature was
// prescribed.
void linear_conversion(const Column& c, double dt, double ls, bool thin, double* tl,
                       double* term, std::uint64_t* moved);

}  // namespace talvern
