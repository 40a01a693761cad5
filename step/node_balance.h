// The water balance of the nodes below the surface node, four nodes at a
// time. Below the surface each node's balance reads only its own fields, as
// long as no node is emptied: an emptied node hands its outflow to the node
// below, which then has to be balanced after it, one node at a time.
#pragma once

#include "column/state.h"

namespace talvern {

// Balances nodes 1..c.n-1 as the node loop of mass_update does, with AVX2,
// when none of them is emptied (nor drained of more ice than it could
// freeze, with `may_drain`: steps of at most the minimum length) and none
// holds a negative temperature depression. Returns false, having changed
// nothing, when one of them is, or when this processor has no AVX2: the
// caller then balances them node by node. lf is the latent heat of fusion.
bool balance_below_top(Column& c, const LayerTypes& lt, double dt, bool may_drain, double lf);

}  // namespace talvern
